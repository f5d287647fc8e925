// The records of frame/records.hpp as the document shows them: one table
// per record, each field with its offset, width and type taken from the
// record itself and a meaning in words, and the writers of those tables.
// Each table must cover its record byte for byte (checked at compile time).
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "frame/records.hpp"
#include "host/calls/conversions.hpp"
#include "tools/fxinterface/output.hpp"
#include "tools/fxinterface/type_names.hpp"

namespace fxinterface {

using namespace fx;
using standin::hex_number;

struct field {
    std::size_t offset;
    std::size_t size;
    std::string (*type)();
    const char* name;
    const char* meaning;
};

// offsetof and sizeof need the member's name, which is also its label.
#define FX_FIELD(record, member, meaning)                                                        \
    field {                                                                                      \
        offsetof(record, member), sizeof(record::member), &field_type<decltype(record::member)>, \
            #member, meaning                                                                     \
    }

// The fields tile the record from its first byte to its last.
constexpr bool tiles(std::span<const field> fields, std::size_t size) {
    std::size_t at = 0;
    for (const field& f : fields) {
        if (f.offset != at) return false;
        at += f.size;
    }
    return at == size;
}

constexpr field host_allocator_fields[] = {
    FX_FIELD(host_allocator, allocate,
             "the allocation routine; called with this record, a size in bytes and the flags "
             "`alloc_flags`; returns a block of at least that size, or null"),
};
static_assert(tiles(host_allocator_fields, sizeof(host_allocator)));

constexpr field host_context_fields[] = {
    FX_FIELD(host_context, services,
             "the service directory: indexed by group, the address of the group's table; a "
             "table is indexed by slot and holds routine addresses"),
    FX_FIELD(host_context, group_used, "the group-used flags, one byte per group"),
    FX_FIELD(host_context, reserved_10, "the host's; not read"),
    FX_FIELD(host_context, allocator, "the host allocator"),
    FX_FIELD(host_context, reserved_58, "the host's; not read"),
    FX_FIELD(host_context, provider,
             "the provider service, read once by `mcn_main` (the digest extensions)"),
};
static_assert(tiles(host_context_fields, sizeof(host_context)));

constexpr field provider_service_fields[] = {
    FX_FIELD(provider_service, reserved_00, "the host's; not read"),
    FX_FIELD(provider_service, load,
             "the extension loader: this record, the extension's name in UTF-16 code units "
             "(NUL-terminated), the name's length in code units, the user value; returns the "
             "extension (a `digest_provider`) or null"),
    FX_FIELD(provider_service, reserved_50, "the host's; not read"),
    FX_FIELD(provider_service, user,
             "the user value, read afresh before each load and passed to that cycle's load, "
             "create and destroy"),
};
static_assert(tiles(provider_service_fields, sizeof(provider_service)));

constexpr field digest_provider_fields[] = {
    FX_FIELD(digest_provider, reserved_00, "the extension's; not read"),
    FX_FIELD(digest_provider, release, "gives the extension back; called last in every cycle"),
    FX_FIELD(digest_provider, reserved_18, "the extension's; not read"),
    FX_FIELD(digest_provider, create,
             "makes a digest object: this record, the kind, the address of the object pointer "
             "(null before the call), the user value; returns a status, 0 for success"),
    FX_FIELD(digest_provider, reserved_158, "the extension's; not read"),
    FX_FIELD(digest_provider, destroy,
             "gives an object back: this record, the kind, the object, the user value"),
};
static_assert(tiles(digest_provider_fields, sizeof(digest_provider)));

constexpr field digest_obj_fields[] = {
    FX_FIELD(digest_obj, reserved_00, "the extension's; not read"),
    FX_FIELD(digest_obj, ops, "the object's operations"),
};
static_assert(tiles(digest_obj_fields, sizeof(digest_obj)));

constexpr field digest_ops_fields[] = {
    FX_FIELD(digest_ops, reserved_00, "the extension's; not read"),
    FX_FIELD(digest_ops, update,
             "feeds bytes: the object, the data, the byte count (all 64 bits); returns a status"),
    FX_FIELD(digest_ops, final,
             "finishes: the object, a 32-byte output area, the address of a u64 length set to "
             "32 before the call; returns a status, the digest in the area and its length in "
             "the u64"),
};
static_assert(tiles(digest_ops_fields, sizeof(digest_ops)));

constexpr field image_info_fields[] = {
    FX_FIELD(image_info, marker, "the marker text, then zero bytes"),
    FX_FIELD(image_info, magic, "the magic number"),
    FX_FIELD(image_info, layout_version, "the block's layout version"),
    FX_FIELD(image_info, release_short,
             "short release text: 4 characters (digits, one point), then zero bytes"),
    FX_FIELD(image_info, release_id,
             "release text: 16 characters (digits, points, capital letters), then zero bytes"),
    FX_FIELD(image_info, build_date,
             "build date, \"Mmm dd yyyy\" (11 characters), then a zero byte"),
    FX_FIELD(image_info, reserved_46, "zero"),
    FX_FIELD(image_info, desc_ref, "the address of this block's `desc` field"),
    FX_FIELD(image_info, notice, "the legal notice: one line that begins with a blank"),
    FX_FIELD(image_info, sequence, "the sequence text, then zero bytes"),
    FX_FIELD(image_info, desc, "the module descriptor"),
    FX_FIELD(image_info, reserved_78, "zero"),
    FX_FIELD(image_info, version, "the version data, below; `zqvercn1` copies it"),
};
static_assert(tiles(image_info_fields, sizeof(image_info)));

constexpr field version_data_fields[] = {
    FX_FIELD(version_data, release_long,
             "long release identifier: 18 characters (digits, points, capital letters)"),
    FX_FIELD(version_data, branches,
             "source branches: two paths of lower-case letters, digits, '-' and '/' joined by "
             "one colon (30 characters)"),
    FX_FIELD(version_data, unused_text_2, "an empty text"),
    FX_FIELD(version_data, build_time,
             "build time: seconds since 1970-01-01 00:00:00 UTC (a number, not an address)"),
    FX_FIELD(version_data, revision_label, "a label: 5 lower-case letters"),
    FX_FIELD(version_data, revision,
             "the library's revision: letters and digits (fxdigest 9, fxhsum 6)"),
    FX_FIELD(version_data, common_revision_label, "a label: 4 lower-case letters"),
    FX_FIELD(version_data, common_revision,
             "the revision both libraries share: 19 letters, digits, '-' and '/'"),
    FX_FIELD(version_data, unused_text_8, "an empty text"),
    FX_FIELD(version_data, release_label, "a label: 7 lower-case letters"),
    FX_FIELD(version_data, release_separator, "two colons"),
    FX_FIELD(version_data, unused_text_11, "an empty text"),
    FX_FIELD(version_data, hotfix,
             "the hotfix field: \"QEL_VERSION_HOTFIX_NUMBER=\" and 39 blanks (65 characters)"),
    FX_FIELD(version_data, revision_2,
             "the library's second revision: empty in fxdigest, 12 letters and digits in fxhsum"),
    FX_FIELD(version_data, description,
             "the image description: \"VERCON_IMAGE_DESCRIPTION=\" and 40 blanks (65 "
             "characters)"),
    FX_FIELD(version_data, machine, "the build machine: 5 lower-case letters and digits"),
    FX_FIELD(version_data, build_time_text,
             "build time as text, \"Www Mmm dd hh:mm:ss ZZZ yyyy\" (28 characters), the same "
             "instant as field 3"),
    FX_FIELD(version_data, reserved, "zero (fields 17 to 25)"),
};
static_assert(tiles(version_data_fields, sizeof(version_data)));

constexpr field module_desc_fields[] = {
    FX_FIELD(module_desc, reserved_00, "zero"),
    FX_FIELD(module_desc, entry_mask, "the entry mask"),
    FX_FIELD(module_desc, work_area_size, "the work area's size"),
    FX_FIELD(module_desc, work_area_limit, "the work area's limit"),
    FX_FIELD(module_desc, module_name,
             "the library's name in lower case, blank-filled to 8 and not terminated: "
             "\"fxhsum  \", \"fxdigest\""),
    FX_FIELD(module_desc, reserved_14, "zero"),
    FX_FIELD(module_desc, dispatch, "the library's dispatcher, `module_dispatch`"),
    FX_FIELD(module_desc, interface_level, "the interface level"),
    FX_FIELD(module_desc, interface_code, "the interface code"),
    FX_FIELD(module_desc, module_value,
             "a value of the library's own (the two differ); nothing in the libraries reads it"),
    FX_FIELD(module_desc, option_bits, "the option bits"),
    FX_FIELD(module_desc, matherr_single,
             "math-error vector, single precision: the library's own handler (returns 1)"),
    FX_FIELD(module_desc, matherr_double,
             "math-error vector, double precision: the host's handler, through the stub of "
             "service `matherr`"),
    FX_FIELD(module_desc, matherr_extended,
             "math-error vector, extended precision: the library's own handler (returns 1)"),
    FX_FIELD(module_desc, matherr_count, "the entries of the math-error vector"),
    FX_FIELD(module_desc, reserved_4c, "zero"),
};
static_assert(tiles(module_desc_fields, sizeof(module_desc)));

constexpr field func_entry_fields[] = {
    FX_FIELD(func_entry, name,
             "the function's name in upper-case ASCII, NUL-terminated, the rest zero"),
    FX_FIELD(func_entry, min_args, "the fewest arguments a call passes"),
    FX_FIELD(func_entry, max_args, "the most arguments a call passes"),
    FX_FIELD(func_entry, attr1, "attribute word"),
    FX_FIELD(func_entry, attr2, "attribute bytes"),
    FX_FIELD(func_entry, arg_types,
             "the arguments' type codes, 3 bits each: bits 0-2 argument 1, bits 3-5 argument "
             "2, ...; 0 past `max_args`"),
};
static_assert(tiles(func_entry_fields, sizeof(func_entry)));

constexpr field catalog_record_fields[] = {
    FX_FIELD(catalog_record, count, "the number of catalogue entries"),
    FX_FIELD(catalog_record, unwritten, "not written by the library"),
    FX_FIELD(catalog_record, entries,
             "the first of `count` `func_entry` records, one after the other, no end marker"),
};
static_assert(tiles(catalog_record_fields, sizeof(catalog_record)));

constexpr field arg_list_fields[] = {
    FX_FIELD(arg_list, unread_00, "the host's; not read"),
    FX_FIELD(arg_list, count, "the number of arguments passed in this call"),
    FX_FIELD(arg_list, unread_24, "the host's; not read"),
    FX_FIELD(arg_list, arg,
             "one 16-byte slot per argument, argument 1 first (the host may lay out more)"),
};
static_assert(tiles(arg_list_fields, sizeof(arg_list)));

constexpr field arg_slot_fields[] = {
    FX_FIELD(arg_slot, value,
             "a character argument: its `char_arg`; a numeric one: its IEEE 754 double "
             "(may be null)"),
    FX_FIELD(arg_slot, unread, "the host's; not read"),
};
static_assert(tiles(arg_slot_fields, sizeof(arg_slot)));

constexpr field char_arg_fields[] = {
    FX_FIELD(char_arg, unread, "the host's; not read"),
    FX_FIELD(char_arg, length, "the value's length in bytes"),
    FX_FIELD(char_arg, data, "the value's first byte; no terminator is looked for"),
};
static_assert(tiles(char_arg_fields, sizeof(char_arg)));

constexpr field result_buf_fields[] = {
    FX_FIELD(result_buf, capacity, "the most bytes the result may hold (below 2^31)"),
    FX_FIELD(result_buf, length,
             "the result's length; on entry, equal to `capacity` marks a fixed-length result"),
    FX_FIELD(result_buf, data,
             "the block that receives the bytes; replaced by what `grow` returns (null "
             "included)"),
    FX_FIELD(result_buf, ops, "the block's growth interface, or null when it cannot grow"),
    FX_FIELD(result_buf, reserved,
             "how many bytes `data` is known to hold; written by the library when it reserves "
             "room"),
};
static_assert(tiles(result_buf_fields, sizeof(result_buf)));

constexpr field buf_ops_fields[] = {
    FX_FIELD(buf_ops, other, "the host's other entries; not called"),
    FX_FIELD(buf_ops, grow,
             "grows the block: this record, the current `data`, the new size in bytes (signed; "
             "negative only for a negative `capacity`), the flags `grow_flags`; returns a block "
             "of at least that size, or null. The old bytes need not be copied and the old "
             "block is the host's to free or keep: the library has stored nothing when it asks "
             "and never touches the old block again"),
};
static_assert(tiles(buf_ops_fields, sizeof(buf_ops)));

#undef FX_FIELD

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------

template <class R>
void record(const char* who, std::span<const field> fields) {
    static_assert(!named_type<R>().empty());
    out("### " + std::string(named_type<R>()) + "\n\n");
    out(std::to_string(sizeof(R)) + " bytes (" + hex_number(sizeof(R)) + "), aligned to " +
        std::to_string(alignof(R)) + ". " + who + "\n\n");
    out("| offset | width | type | field | meaning |\n|---|---|---|---|---|\n");
    for (const field& f : fields)
        out("| " + hex_number(f.offset, 2) + " | " + std::to_string(f.size) + " | " + f.type() +
            " | " + code(f.name) + " | " + f.meaning + " |\n");
    out("\n");
}

inline void version_fields() {
    out("### version_data (the 26 fields)\n\n");
    out("`version_data` is " + std::to_string(sizeof(version_data)) +
        " bytes: 26 fields of 8 bytes. It ends `image_info` (at " +
        hex_number(offsetof(image_info, version), 2) + ") and is what `zqvercn1` copies into the " +
        "host's `version_record` (at least " + std::to_string(sizeof(version_record)) +
        " bytes; nothing after them is written). Text fields are addresses of NUL-terminated "
        "texts inside the library, valid while it stays loaded.\n\n");
    out("| field | offset | type | name | meaning |\n|---|---|---|---|---|\n");
    for (const field& f : version_data_fields) {
        const std::string number = f.size == 8 ? std::to_string(f.offset / 8)
                                               : std::to_string(f.offset / 8) + " to " +
                                                     std::to_string((f.offset + f.size) / 8 - 1);
        out("| " + number + " | " + std::to_string(f.offset) + " | " + f.type() + " | " +
            code(f.name) + " | " + f.meaning + " |\n");
    }
    out("\n");
}

}  // namespace fxinterface
