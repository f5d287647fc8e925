// Records shared between a function library and its host.
//
// Every record here is laid out by the host (or read by it in place) at fixed
// offsets, little-endian, with 64-bit addresses. Each struct is followed by
// assertions on its size and on every offset that either side reads, so the
// compiler proves the layout on both targets. Reserved bytes that neither side
// reads are spelled out as padding arrays rather than left to the compiler.
//
// Beside its size and offsets, each record's alignment is asserted, and that
// it has no hidden padding (unique object representations), so that every
// byte of it is a field that one side or the other names.
//
// This header is freestanding: it is included by the libraries (no C runtime)
// and by the stand-in host alike. The codes and flags passed in these records
// are in frame/codes.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/codes.hpp"

namespace fx {

// ---------------------------------------------------------------------------
// The host context and its services
// ---------------------------------------------------------------------------

struct host_allocator;
struct provider_service;
struct digest_provider;
struct digest_obj;

// A host routine's address as it stands in a group table.
using host_routine = void (*)();

using alloc_fn = void* (*)(host_allocator* self, std::uint64_t size, std::uint32_t flags);

struct host_allocator {
    alloc_fn allocate;
};
static_assert(offsetof(host_allocator, allocate) == 0x00);
static_assert(sizeof(host_allocator) == 8);
static_assert(alignof(host_allocator) == 8);
static_assert(std::has_unique_object_representations_v<host_allocator>);

// The fields of the host's context record that the libraries read.
struct host_context {
    host_routine const* const* services;  // indexed by group, then by slot
    std::uint8_t* group_used;             // one byte per group
    std::byte reserved_10[0x40];
    host_allocator* allocator;
    std::byte reserved_58[0x238];
    provider_service* provider;
};
static_assert(offsetof(host_context, services) == 0x00);
static_assert(offsetof(host_context, group_used) == 0x08);
static_assert(offsetof(host_context, allocator) == 0x50);
static_assert(offsetof(host_context, provider) == 0x290);
static_assert(sizeof(host_context) == 0x298);
static_assert(alignof(host_context) == 8);
static_assert(std::has_unique_object_representations_v<host_context>);

// The least sizes the libraries rely on in the service directory.
inline constexpr int service_groups = 40;
inline constexpr int group1_slots = 3;
inline constexpr int group39_slots = 90;

// Host service signatures. The stubs carry exactly these types; matherr_fn
// is also the type of the library's own math-error handlers.
using matherr_fn = int (*)(void* exception_record);
using message_fn = void (*)(const char* format, ...);
using error_pair_fn = void (*)(std::int32_t code, std::int32_t detail);

// ---------------------------------------------------------------------------
// The digest extension
// ---------------------------------------------------------------------------

// The name a library loads the extension by, and its length in UTF-16 units.
inline constexpr char16_t extension_name[] = u"zqsecure";
inline constexpr std::int64_t extension_name_length = 8;
static_assert(sizeof(extension_name) / sizeof(char16_t) == extension_name_length + 1);

using load_fn = digest_provider* (*)(provider_service* self, const char16_t* name,
                                     std::int64_t name_length, std::uint64_t user);

struct provider_service {
    std::byte reserved_00[0x48];
    load_fn load;
    std::byte reserved_50[0x80];
    std::uint64_t user;
};
static_assert(offsetof(provider_service, load) == 0x48);
static_assert(offsetof(provider_service, user) == 0xD0);
static_assert(sizeof(provider_service) == 0xD8);
static_assert(alignof(provider_service) == 8);
static_assert(std::has_unique_object_representations_v<provider_service>);

using release_fn = void (*)(digest_provider* self);
using create_fn = status (*)(digest_provider* self, std::int32_t kind, digest_obj** object,
                             std::uint64_t user);
using destroy_fn = void (*)(digest_provider* self, std::int32_t kind, digest_obj* object,
                            std::uint64_t user);

struct digest_provider {
    std::byte reserved_00[0x10];
    release_fn release;
    std::byte reserved_18[0x138];
    create_fn create;
    std::byte reserved_158[0x18];
    destroy_fn destroy;
};
static_assert(offsetof(digest_provider, release) == 0x10);
static_assert(offsetof(digest_provider, create) == 0x150);
static_assert(offsetof(digest_provider, destroy) == 0x170);
static_assert(sizeof(digest_provider) == 0x178);
static_assert(alignof(digest_provider) == 8);
static_assert(std::has_unique_object_representations_v<digest_provider>);

using update_fn = status (*)(digest_obj* self, const void* data, std::uint64_t count);
using final_fn = status (*)(digest_obj* self, std::uint8_t* out, std::uint64_t* length);

struct digest_ops {
    std::byte reserved_00[0xA8];
    update_fn update;
    final_fn final;
};
static_assert(offsetof(digest_ops, update) == 0xA8);
static_assert(offsetof(digest_ops, final) == 0xB0);
static_assert(sizeof(digest_ops) == 0xB8);
static_assert(alignof(digest_ops) == 8);
static_assert(std::has_unique_object_representations_v<digest_ops>);

struct digest_obj {
    std::byte reserved_00[0x20];
    const digest_ops* ops;
};
static_assert(offsetof(digest_obj, ops) == 0x20);
static_assert(sizeof(digest_obj) == 0x28);
static_assert(alignof(digest_obj) == 8);
static_assert(std::has_unique_object_representations_v<digest_obj>);

// ---------------------------------------------------------------------------
// Identification data, read by the host in place
// ---------------------------------------------------------------------------

struct module_desc;

// The 26 fields of version data. Text fields point into the library's
// build-information area; each field is named by what it tells the host
// (a label names the field after it), the texts it leaves empty unused_text_N.
struct version_data {
    const char* release_long;           // 0
    const char* branches;               // 1
    const char* unused_text_2;          // 2
    std::uint64_t build_time;           // 3: seconds since 1970, UTC
    const char* revision_label;         // 4
    const char* revision;               // 5
    const char* common_revision_label;  // 6
    const char* common_revision;        // 7
    const char* unused_text_8;          // 8
    const char* release_label;          // 9
    const char* release_separator;      // 10
    const char* unused_text_11;         // 11
    const char* hotfix;                 // 12
    const char* revision_2;             // 13
    const char* description;            // 14
    const char* machine;                // 15
    const char* build_time_text;        // 16
    std::uint64_t reserved[9];          // 17 to 25, zero
};
static_assert(sizeof(version_data) == 208);
static_assert(alignof(version_data) == 8);
static_assert(std::has_unique_object_representations_v<version_data>);
static_assert(offsetof(version_data, release_long) == 0);
static_assert(offsetof(version_data, build_time) == 24);
static_assert(offsetof(version_data, revision) == 40);
static_assert(offsetof(version_data, common_revision) == 56);
static_assert(offsetof(version_data, hotfix) == 96);
static_assert(offsetof(version_data, revision_2) == 104);
static_assert(offsetof(version_data, description) == 112);
static_assert(offsetof(version_data, machine) == 120);
static_assert(offsetof(version_data, build_time_text) == 128);
static_assert(offsetof(version_data, reserved) == 136);

// The host's copy of the version data; it may be longer than this.
struct version_record {
    version_data fields;
};
static_assert(sizeof(version_record) == 208);
static_assert(alignof(version_record) == 8);
static_assert(std::has_unique_object_representations_v<version_record>);

struct image_info {
    char marker[24];
    std::uint32_t magic;
    std::uint32_t layout_version;
    char release_short[6];
    char release_id[20];
    char build_date[12];
    std::byte reserved_46[18];
    const module_desc* const* desc_ref;  // the address of `desc` below
    const char* notice;
    char sequence[8];
    const module_desc* desc;
    std::uint64_t reserved_78;
    version_data version;
};
static_assert(offsetof(image_info, marker) == 0x00);
static_assert(offsetof(image_info, magic) == 0x18);
static_assert(offsetof(image_info, layout_version) == 0x1C);
static_assert(offsetof(image_info, release_short) == 0x20);
static_assert(offsetof(image_info, release_id) == 0x26);
static_assert(offsetof(image_info, build_date) == 0x3A);
static_assert(offsetof(image_info, reserved_46) == 0x46);
static_assert(offsetof(image_info, desc_ref) == 0x58);
static_assert(offsetof(image_info, notice) == 0x60);
static_assert(offsetof(image_info, sequence) == 0x68);
static_assert(offsetof(image_info, desc) == 0x70);
static_assert(offsetof(image_info, reserved_78) == 0x78);
static_assert(offsetof(image_info, version) == 0x80);
static_assert(sizeof(image_info) == 336);
static_assert(alignof(image_info) == 8);
static_assert(std::has_unique_object_representations_v<image_info>);

using module_dispatch_fn = void* (*)(std::int32_t request);

// The host gives the fixed values their meaning; the names say where each
// stands in the descriptor's protocol, and identity.hpp holds the values.
struct module_desc {
    std::uint16_t reserved_00;
    std::uint16_t entry_mask;
    std::uint32_t work_area_size;
    std::uint32_t work_area_limit;
    char module_name[8];  // blank-filled, not terminated
    std::uint32_t reserved_14;
    module_dispatch_fn dispatch;
    std::uint32_t interface_level;
    std::uint32_t interface_code;
    std::uint32_t module_value;
    std::uint32_t option_bits;
    matherr_fn matherr_single;    // the math-error vector: single,
    matherr_fn matherr_double;    // double (the host's, through a stub)
    matherr_fn matherr_extended;  // and extended precision
    std::uint32_t matherr_count;  // entries in the vector above
    std::uint32_t reserved_4c;
};
static_assert(offsetof(module_desc, reserved_00) == 0x00);
static_assert(offsetof(module_desc, entry_mask) == 0x02);
static_assert(offsetof(module_desc, work_area_size) == 0x04);
static_assert(offsetof(module_desc, work_area_limit) == 0x08);
static_assert(offsetof(module_desc, module_name) == 0x0C);
static_assert(offsetof(module_desc, reserved_14) == 0x14);
static_assert(offsetof(module_desc, dispatch) == 0x18);
static_assert(offsetof(module_desc, interface_level) == 0x20);
static_assert(offsetof(module_desc, interface_code) == 0x24);
static_assert(offsetof(module_desc, module_value) == 0x28);
static_assert(offsetof(module_desc, option_bits) == 0x2C);
static_assert(offsetof(module_desc, matherr_single) == 0x30);
static_assert(offsetof(module_desc, matherr_double) == 0x38);
static_assert(offsetof(module_desc, matherr_extended) == 0x40);
static_assert(offsetof(module_desc, matherr_count) == 0x48);
static_assert(offsetof(module_desc, reserved_4c) == 0x4C);
static_assert(sizeof(module_desc) == 80);
static_assert(alignof(module_desc) == 8);
static_assert(std::has_unique_object_representations_v<module_desc>);

// ---------------------------------------------------------------------------
// Catalogue and dispatcher
// ---------------------------------------------------------------------------

struct func_entry {
    char name[24];
    std::uint16_t min_args;
    std::uint16_t max_args;
    std::uint32_t attr1;
    std::uint8_t attr2[4];
    std::uint32_t arg_types;  // 3 bits per argument, argument 1 lowest
};
static_assert(offsetof(func_entry, name) == 0x00);
static_assert(offsetof(func_entry, min_args) == 0x18);
static_assert(offsetof(func_entry, max_args) == 0x1A);
static_assert(offsetof(func_entry, attr1) == 0x1C);
static_assert(offsetof(func_entry, attr2) == 0x20);
static_assert(offsetof(func_entry, arg_types) == 0x24);
static_assert(sizeof(func_entry) == 40);
static_assert(alignof(func_entry) == 4);
static_assert(std::has_unique_object_representations_v<func_entry>);

// The type code of argument i (1-based) in an entry's arg_types.
constexpr std::uint32_t arg_type_of(std::uint32_t arg_types, int i) {
    return (arg_types >> (3 * (i - 1))) & 7u;
}

struct catalog_record {
    std::int32_t count;
    std::uint32_t unwritten;
    const func_entry* entries;
};
static_assert(offsetof(catalog_record, count) == 0x00);
static_assert(offsetof(catalog_record, entries) == 0x08);
static_assert(sizeof(catalog_record) == 16);
static_assert(alignof(catalog_record) == 8);
static_assert(std::has_unique_object_representations_v<catalog_record>);

// ---------------------------------------------------------------------------
// Call records
// ---------------------------------------------------------------------------

struct char_arg {
    std::uint64_t unread;
    std::int64_t length;
    const std::uint8_t* data;
};
static_assert(offsetof(char_arg, length) == 0x08);
static_assert(offsetof(char_arg, data) == 0x10);
static_assert(sizeof(char_arg) == 24);
static_assert(alignof(char_arg) == 8);
static_assert(std::has_unique_object_representations_v<char_arg>);

struct arg_slot {
    const void* value;  // a char_arg, or a double
    std::uint64_t unread;
};
static_assert(sizeof(arg_slot) == 16);
static_assert(alignof(arg_slot) == 8);
static_assert(std::has_unique_object_representations_v<arg_slot>);

// The most arguments any function here takes; the host may lay out more.
inline constexpr int arg_slots = 3;

struct arg_list {
    std::byte unread_00[0x20];
    std::int32_t count;
    std::byte unread_24[0x0C];
    arg_slot arg[arg_slots];
};
static_assert(offsetof(arg_list, count) == 0x20);
static_assert(offsetof(arg_list, arg) == 0x30);
static_assert(offsetof(arg_list, arg[1]) == 0x40);
static_assert(offsetof(arg_list, arg[2]) == 0x50);
static_assert(sizeof(arg_list) == 0x60);
static_assert(alignof(arg_list) == 8);
static_assert(std::has_unique_object_representations_v<arg_list>);

struct buf_ops;
using grow_fn = void* (*)(buf_ops* self, void* data, std::int64_t size, std::uint32_t flags);

struct buf_ops {
    host_routine other[5];
    grow_fn grow;
};
static_assert(offsetof(buf_ops, grow) == 0x28);
static_assert(sizeof(buf_ops) == 0x30);
static_assert(alignof(buf_ops) == 8);
static_assert(std::has_unique_object_representations_v<buf_ops>);

struct result_buf {
    std::int64_t capacity;
    std::int64_t length;
    std::uint8_t* data;
    buf_ops* ops;
    std::int64_t reserved;
};
static_assert(offsetof(result_buf, capacity) == 0x00);
static_assert(offsetof(result_buf, length) == 0x08);
static_assert(offsetof(result_buf, data) == 0x10);
static_assert(offsetof(result_buf, ops) == 0x18);
static_assert(offsetof(result_buf, reserved) == 0x20);
static_assert(sizeof(result_buf) == 40);
static_assert(alignof(result_buf) == 8);
static_assert(std::has_unique_object_representations_v<result_buf>);

using func_impl = status (*)(const arg_list* args, result_buf* result);

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

using mcn_main_fn = const image_info* (*)(const host_context* host, std::uint64_t value);
using zqvercn1_fn = std::uint64_t (*)(version_record* record);
// The Windows load-time entry, which the PE header names.
using dll_entry_fn = int (*)(void* instance, std::uint32_t reason, void* reserved);

}  // namespace fx
