// Windows: the load configuration directory of a PE32+ image, the record
// through which the loader learns that an image is built for Control Flow
// Guard and where its guard routine pointers and function table are. The
// libraries carry one (frame/load_config.cpp); the stand-in host reads it
// from a loaded library to enforce the guard where the system does not.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx {

struct load_config_directory {
    std::uint32_t size;
    std::uint32_t time_date_stamp;
    std::uint16_t major_version;
    std::uint16_t minor_version;
    std::uint32_t global_flags_clear;
    std::uint32_t global_flags_set;
    std::uint32_t critical_section_default_timeout;
    std::uint64_t de_commit_free_block_threshold;
    std::uint64_t de_commit_total_free_threshold;
    std::uint64_t lock_prefix_table;
    std::uint64_t maximum_allocation_size;
    std::uint64_t virtual_memory_threshold;
    std::uint64_t process_affinity_mask;
    std::uint32_t process_heap_flags;
    std::uint16_t csd_version;
    std::uint16_t dependent_load_flags;
    std::uint64_t edit_list;
    // No cookie for the loader to set: the library's stack guard is its own
    // and is set by its first mcn_main.
    std::uint64_t security_cookie;
    std::uint64_t se_handler_table;
    std::uint64_t se_handler_count;
    const void* guard_cf_check_function_pointer;
    const void* guard_cf_dispatch_function_pointer;
    const void* guard_cf_function_table;
    const void* guard_cf_function_count;  // the linker's count, as an absolute symbol
    std::uint32_t guard_flags;
    std::uint8_t code_integrity[12];
    std::uint64_t guard_address_taken_iat_entry_table;
    std::uint64_t guard_address_taken_iat_entry_count;
    std::uint64_t guard_long_jump_target_table;
    std::uint64_t guard_long_jump_target_count;
    std::uint64_t dynamic_value_reloc_table;
    std::uint64_t chpe_metadata_pointer;
    std::uint64_t guard_rf_failure_routine;
    std::uint64_t guard_rf_failure_routine_function_pointer;
    std::uint32_t dynamic_value_reloc_table_offset;
    std::uint16_t dynamic_value_reloc_table_section;
    std::uint16_t reserved2;
    std::uint64_t guard_rf_verify_stack_pointer_function_pointer;
    std::uint32_t hot_patch_table_offset;
    std::uint32_t reserved3;
    std::uint64_t enclave_configuration_pointer;
    std::uint64_t volatile_metadata_pointer;
    std::uint64_t guard_eh_continuation_table;
    std::uint64_t guard_eh_continuation_count;
    std::uint64_t guard_xfg_check_function_pointer;
    std::uint64_t guard_xfg_dispatch_function_pointer;
    std::uint64_t guard_xfg_table_dispatch_function_pointer;
    std::uint64_t cast_guard_os_determined_failure_mode;
    std::uint64_t guard_memcpy_function_pointer;
};
static_assert(offsetof(load_config_directory, security_cookie) == 0x58);
static_assert(offsetof(load_config_directory, guard_cf_check_function_pointer) == 0x70);
static_assert(offsetof(load_config_directory, guard_cf_dispatch_function_pointer) == 0x78);
static_assert(offsetof(load_config_directory, guard_cf_function_table) == 0x80);
static_assert(offsetof(load_config_directory, guard_cf_function_count) == 0x88);
static_assert(offsetof(load_config_directory, guard_flags) == 0x90);
static_assert(offsetof(load_config_directory, code_integrity) == 0x94);
static_assert(offsetof(load_config_directory, guard_address_taken_iat_entry_table) == 0xA0);
static_assert(offsetof(load_config_directory, dynamic_value_reloc_table_offset) == 0xE0);
static_assert(offsetof(load_config_directory, guard_eh_continuation_table) == 0x108);
static_assert(offsetof(load_config_directory, guard_memcpy_function_pointer) == 0x138);
static_assert(sizeof(load_config_directory) == 0x140);
static_assert(alignof(load_config_directory) == 8);

// The code is instrumented, and the image carries the table of valid targets.
// The flags hold no entry size, so the table's entries are plain 4-byte
// addresses, which is what lld writes when no entry carries flags of its own
// (no long-jump table, no suppressed exports); the audit in tests/audit reads
// the table by these flags, so a change on the linker's side fails it.
constexpr std::uint32_t guard_cf_instrumented = 0x100;
constexpr std::uint32_t guard_cf_function_table_present = 0x400;

// Set in guard_flags: the image's table entries carry (flags >> 28) bytes of
// their own after each 4-byte address.
constexpr std::uint32_t guard_cf_function_table_size_shift = 28;
constexpr std::uint32_t guard_cf_function_table_size_mask = 0xF;

}  // namespace fx
