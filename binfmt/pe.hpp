// The records of a PE32+ (x64) image as they lie in the file and in memory,
// each with the size and the offsets its readers rely on asserted: the
// validator, the loader, the audit, the hostile-file mutations and the
// libraries' own load configuration all take them from here. Freestanding:
// the frame compiles this into the libraries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace binfmt::pe {

// The DOS stub's header, of which only the signature and the offset of the
// PE headers matter.
struct dos_header {
    std::uint16_t magic;
    std::uint16_t unused[29];
    std::uint32_t new_header;
};
static_assert(sizeof(dos_header) == 64 && offsetof(dos_header, new_header) == 0x3C);
inline constexpr std::uint16_t dos_magic = 0x5A4D;  // "MZ"

struct file_header {
    std::uint16_t machine;
    std::uint16_t number_of_sections;
    std::uint32_t time_date_stamp;
    std::uint32_t symbol_table;
    std::uint32_t number_of_symbols;
    std::uint16_t size_of_optional_header;
    std::uint16_t characteristics;
};
static_assert(sizeof(file_header) == 20 && offsetof(file_header, number_of_sections) == 2 &&
              offsetof(file_header, symbol_table) == 8 &&
              offsetof(file_header, number_of_symbols) == 12 &&
              offsetof(file_header, size_of_optional_header) == 16 &&
              offsetof(file_header, characteristics) == 18);
inline constexpr std::uint16_t machine_x64 = 0x8664;
inline constexpr std::uint16_t file_executable_image = 0x0002, file_dll = 0x2000;

struct data_directory {
    std::uint32_t rva;
    std::uint32_t size;
};
static_assert(sizeof(data_directory) == 8 && offsetof(data_directory, size) == 4);

// The optional header without its data directories, which follow it.
struct optional_header {
    std::uint16_t magic;
    std::uint8_t linker_major, linker_minor;
    std::uint32_t size_of_code, size_of_initialized_data, size_of_uninitialized_data;
    std::uint32_t address_of_entry_point;
    std::uint32_t base_of_code;
    std::uint64_t image_base;
    std::uint32_t section_alignment, file_alignment;
    std::uint16_t os_major, os_minor, image_major, image_minor, subsystem_major, subsystem_minor;
    std::uint32_t win32_version;
    std::uint32_t size_of_image, size_of_headers, checksum;
    std::uint16_t subsystem, dll_characteristics;
    std::uint64_t stack_reserve, stack_commit, heap_reserve, heap_commit;
    std::uint32_t loader_flags;
    std::uint32_t number_of_rva_and_sizes;
};
static_assert(sizeof(optional_header) == 112 &&
              offsetof(optional_header, address_of_entry_point) == 16 &&
              offsetof(optional_header, image_base) == 24 &&
              offsetof(optional_header, section_alignment) == 32 &&
              offsetof(optional_header, size_of_image) == 56 &&
              offsetof(optional_header, size_of_headers) == 60 &&
              offsetof(optional_header, dll_characteristics) == 70 &&
              offsetof(optional_header, number_of_rva_and_sizes) == 108);
inline constexpr std::uint16_t pe32_plus_magic = 0x20B;
inline constexpr std::uint16_t dll_high_entropy_va = 0x0020, dll_dynamic_base = 0x0040,
                               dll_nx_compat = 0x0100, dll_guard_cf = 0x4000;

// What the DOS header's offset leads to: the signature, the file header and
// the optional header with its full set of directories.
struct nt_headers {
    std::uint32_t signature;
    file_header file;
    optional_header optional;
    data_directory directories[16];
};
static_assert(sizeof(nt_headers) == 264 && offsetof(nt_headers, file) == 4 &&
              offsetof(nt_headers, optional) == 24 && offsetof(nt_headers, directories) == 136);
inline constexpr std::uint32_t nt_signature = 0x00004550;  // "PE\0\0"

enum directory_index {
    dir_export,
    dir_import,
    dir_resource,
    dir_exception,
    dir_security,
    dir_basereloc,
    dir_debug,
    dir_architecture,
    dir_globalptr,
    dir_tls,
    dir_load_config,
    dir_bound_import,
    dir_iat,
    dir_delay_import,
    dir_clr,
    dir_reserved,
};

struct section_header {
    char name[8];
    std::uint32_t virtual_size;
    std::uint32_t virtual_address;
    std::uint32_t size_of_raw_data;
    std::uint32_t pointer_to_raw_data;
    std::uint32_t pointer_to_relocations, pointer_to_line_numbers;
    std::uint16_t number_of_relocations, number_of_line_numbers;
    std::uint32_t characteristics;
};
static_assert(sizeof(section_header) == 40 && offsetof(section_header, virtual_size) == 8 &&
              offsetof(section_header, virtual_address) == 12 &&
              offsetof(section_header, size_of_raw_data) == 16 &&
              offsetof(section_header, pointer_to_raw_data) == 20 &&
              offsetof(section_header, characteristics) == 36);
inline constexpr std::uint32_t scn_mem_execute = 0x20000000, scn_mem_write = 0x80000000;

// The linker's symbol table: 18-byte records, then its strings, which begin
// with their own size.
struct [[gnu::packed]] coff_symbol {
    union {
        char short_name[8];
        struct {
            std::uint32_t zeroes;
            std::uint32_t offset;  // into the strings
        } long_name;
    } name;
    std::uint32_t value;
    std::int16_t section_number;
    std::uint16_t type;
    std::uint8_t storage_class;
    std::uint8_t number_of_aux_symbols;
};
static_assert(sizeof(coff_symbol) == 18 && offsetof(coff_symbol, value) == 8 &&
              offsetof(coff_symbol, section_number) == 12 &&
              offsetof(coff_symbol, number_of_aux_symbols) == 17);

struct export_directory {
    std::uint32_t characteristics, time_date_stamp;
    std::uint16_t major, minor;
    std::uint32_t name, base, number_of_functions, number_of_names;
    std::uint32_t address_of_functions, address_of_names, address_of_name_ordinals;
};
static_assert(sizeof(export_directory) == 40 && offsetof(export_directory, name) == 12 &&
              offsetof(export_directory, number_of_functions) == 20 &&
              offsetof(export_directory, number_of_names) == 24 &&
              offsetof(export_directory, address_of_functions) == 28 &&
              offsetof(export_directory, address_of_names) == 32 &&
              offsetof(export_directory, address_of_name_ordinals) == 36);

struct import_descriptor {
    std::uint32_t original_first_thunk, time_date_stamp, forwarder_chain, name, first_thunk;
};
static_assert(sizeof(import_descriptor) == 20 && offsetof(import_descriptor, name) == 12 &&
              offsetof(import_descriptor, first_thunk) == 16);

struct delay_descriptor {
    std::uint32_t attributes, name, module_handle, address_table, name_table, bound_table,
        unload_table, time_date_stamp;
};
static_assert(sizeof(delay_descriptor) == 32 && offsetof(delay_descriptor, name) == 4);

struct tls_directory {
    std::uint64_t start_of_raw_data, end_of_raw_data, address_of_index, address_of_callbacks;
    std::uint32_t size_of_zero_fill, characteristics;
};
static_assert(sizeof(tls_directory) == 40 && offsetof(tls_directory, address_of_callbacks) == 24);

struct resource_directory {
    std::uint32_t characteristics, time_date_stamp;
    std::uint16_t major, minor, named_entries, id_entries;
};
static_assert(sizeof(resource_directory) == 16 &&
              offsetof(resource_directory, named_entries) == 12);

struct resource_entry {
    std::uint32_t name, offset;
};
static_assert(sizeof(resource_entry) == 8);

struct resource_data {
    std::uint32_t rva, size, code_page, reserved;
};
static_assert(sizeof(resource_data) == 16);

struct debug_directory {
    std::uint32_t characteristics, time_date_stamp;
    std::uint16_t major, minor;
    std::uint32_t type, size_of_data, address_of_raw_data, pointer_to_raw_data;
};
static_assert(sizeof(debug_directory) == 28 && offsetof(debug_directory, size_of_data) == 16 &&
              offsetof(debug_directory, pointer_to_raw_data) == 24);

struct runtime_function {
    std::uint32_t begin, end, unwind;
};
static_assert(sizeof(runtime_function) == 12);

// A block of base relocations: its page and size, then 2-byte entries
// (type << 12 | offset in the page).
struct relocation_block {
    std::uint32_t page_rva;
    std::uint32_t block_size;
};
static_assert(sizeof(relocation_block) == 8 && offsetof(relocation_block, block_size) == 4);
inline constexpr unsigned rel_absolute = 0, rel_highlow = 3, rel_dir64 = 10;

// The load configuration directory, the record through which the loader
// learns that an image is built for Control Flow Guard and where its guard
// routine pointers and function table are. The libraries carry one
// (frame/load_config.cpp), which is why the guard fields are pointers: the
// linker relocates them. The stand-in host reads it from a loaded library
// to enforce the guard where the system does not.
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
inline constexpr std::uint32_t guard_cf_instrumented = 0x100;
inline constexpr std::uint32_t guard_cf_function_table_present = 0x400;

// Set in guard_flags: the image's table entries carry (flags >> 28) bytes of
// their own after each 4-byte address.
inline constexpr std::uint32_t guard_cf_function_table_size_shift = 28;
inline constexpr std::uint32_t guard_cf_function_table_size_mask = 0xF;

// The bytes of one entry of the guard table, by the image's guard_flags.
constexpr std::uint32_t guard_table_stride(std::uint32_t guard_flags) {
    return 4 + ((guard_flags >> guard_cf_function_table_size_shift) &
                guard_cf_function_table_size_mask);
}

}  // namespace binfmt::pe
