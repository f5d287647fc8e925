// fxinterface: prints docs/interface.md, the reference of everything a host
// and the libraries share, from the code that lays it out: the records of
// frame/records.hpp (offsets, widths and types from offsetof, sizeof and the
// members' own types), the codes of frame/codes.hpp, the fixed values of
// frame/identity.hpp, the services of frame/services.inc and the catalogues
// of the built libraries, loaded as a host loads them.
//
//   build/native/bin/fxinterface > docs/interface.md
//
// The test interface_doc fails when the committed file differs from what
// this prints. Each record's table must cover the record byte for byte
// (checked at compile time), and a member or routine type the tables do not
// know fails to compile, so a change of layout cannot leave the document
// behind.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "frame/codes.hpp"
#include "frame/identity.hpp"
#include "frame/records.hpp"
#include "frame/services.hpp"
#include "host/calls/catalogue.hpp"
#include "host/calls/conversions.hpp"
#include "host/context/host.hpp"

namespace {

using namespace fx;

// ---------------------------------------------------------------------------
// Type names, from the types themselves
// ---------------------------------------------------------------------------

template <class T>
[[maybe_unused]] inline constexpr bool always_false = false;

using fxhost::hex_number;

// The name a record or routine type goes by in this document.
template <class T>
constexpr std::string_view named_type() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, host_allocator>)
        return "host_allocator";
    else if constexpr (std::is_same_v<U, host_context>)
        return "host_context";
    else if constexpr (std::is_same_v<U, provider_service>)
        return "provider_service";
    else if constexpr (std::is_same_v<U, digest_provider>)
        return "digest_provider";
    else if constexpr (std::is_same_v<U, digest_ops>)
        return "digest_ops";
    else if constexpr (std::is_same_v<U, digest_obj>)
        return "digest_obj";
    else if constexpr (std::is_same_v<U, version_record>)
        return "version_record";
    else if constexpr (std::is_same_v<U, image_info>)
        return "image_info";
    else if constexpr (std::is_same_v<U, module_desc>)
        return "module_desc";
    else if constexpr (std::is_same_v<U, version_data>)
        return "version_data";
    else if constexpr (std::is_same_v<U, func_entry>)
        return "func_entry";
    else if constexpr (std::is_same_v<U, catalog_record>)
        return "catalog_record";
    else if constexpr (std::is_same_v<U, char_arg>)
        return "char_arg";
    else if constexpr (std::is_same_v<U, arg_slot>)
        return "arg_slot";
    else if constexpr (std::is_same_v<U, arg_list>)
        return "arg_list";
    else if constexpr (std::is_same_v<U, buf_ops>)
        return "buf_ops";
    else if constexpr (std::is_same_v<U, result_buf>)
        return "result_buf";
    else if constexpr (std::is_same_v<U, alloc_fn>)
        return "alloc_fn";
    else if constexpr (std::is_same_v<U, load_fn>)
        return "load_fn";
    else if constexpr (std::is_same_v<U, release_fn>)
        return "release_fn";
    else if constexpr (std::is_same_v<U, create_fn>)
        return "create_fn";
    else if constexpr (std::is_same_v<U, destroy_fn>)
        return "destroy_fn";
    else if constexpr (std::is_same_v<U, update_fn>)
        return "update_fn";
    else if constexpr (std::is_same_v<U, final_fn>)
        return "final_fn";
    else if constexpr (std::is_same_v<U, grow_fn>)
        return "grow_fn";
    else if constexpr (std::is_same_v<U, module_dispatch_fn>)
        return "module_dispatch_fn";
    else if constexpr (std::is_same_v<U, matherr_fn>)
        return "matherr_fn";
    else if constexpr (std::is_same_v<U, host_routine>)
        return "host_routine";
    else
        return {};
}

// The width-and-kind of a field: u32, i64, char[24], address of func_entry...
template <class T>
std::string field_type() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_array_v<U>) {
        return field_type<std::remove_extent_t<U>>() + "[" + std::to_string(std::extent_v<U>) + "]";
    } else if constexpr (!named_type<U>().empty() && std::is_pointer_v<U>) {
        return "routine (" + std::string(named_type<U>()) + ")";
    } else if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_cv_t<std::remove_pointer_t<U>>;
        if constexpr (std::is_void_v<P>)
            return "address";
        else if constexpr (std::is_same_v<P, char>)
            return "address of text";
        else if constexpr (std::is_same_v<P, std::uint8_t>)
            return "address of bytes";
        else if constexpr (!named_type<P>().empty() && !std::is_pointer_v<P>)
            return "address of " + std::string(named_type<P>());
        else
            return "address of " + field_type<P>();
    } else if constexpr (std::is_same_v<U, char>)
        return "char";
    else if constexpr (std::is_same_v<U, std::byte>)
        return "byte";
    else if constexpr (std::is_same_v<U, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<U, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<U, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<U, std::int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<U, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<U, std::int64_t>)
        return "i64";
    else if constexpr (std::is_class_v<U> && !named_type<U>().empty())
        return std::string(named_type<U>());
    else
        static_assert(always_false<T>, "a field type this document does not know");
}

// A parameter or result in C.
template <class T>
std::string c_type() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_const_v<T> && !std::is_pointer_v<T>)
        return "const " + c_type<U>();
    else if constexpr (std::is_void_v<U>)
        return "void";
    else if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_pointer_t<U>;
        const std::string inner = c_type<P>();
        return inner + (inner.back() == '*' ? "*" : " *");
    } else if constexpr (std::is_same_v<U, char>)
        return "char";
    else if constexpr (std::is_same_v<U, char16_t>)
        return "uint16_t";
    else if constexpr (std::is_same_v<U, std::int32_t>)
        return "int32_t";
    else if constexpr (std::is_same_v<U, std::uint8_t>)
        return "uint8_t";
    else if constexpr (std::is_same_v<U, std::uint32_t>)
        return "uint32_t";
    else if constexpr (std::is_same_v<U, std::uint64_t>)
        return "uint64_t";
    else if constexpr (std::is_same_v<U, std::int64_t>)
        return "int64_t";
    else if constexpr (std::is_class_v<U> && !named_type<U>().empty())
        return std::string(named_type<U>());
    else if constexpr (std::is_class_v<U>)
        return "void";  // a record seen only by address
    else
        static_assert(always_false<T>, "a parameter type this document does not know");
}

// "void *name", "int32_t name".
std::string declarator(const std::string& type, std::string_view name) {
    return type + (type.back() == '*' ? "" : " ") + std::string(name);
}

// A routine type's C form, under a name; const is shown where the code has it.
template <class F>
struct signature;
template <class R, class... A>
struct signature<R (*)(A...)> {
    static std::string text(std::string_view name) {
        std::string out = declarator(c_type<R>(), name) + "(";
        bool first = true;
        ((out += (first ? "" : ", ") + c_type<A>(), first = false), ...);
        if constexpr (sizeof...(A) == 0) out += "void";
        return out + ")";
    }
};
template <class R, class... A>
struct signature<R (*)(A..., ...)> {
    static std::string text(std::string_view name) {
        std::string out = declarator(c_type<R>(), name) + "(";
        bool first = true;
        ((out += (first ? "" : ", ") + c_type<A>(), first = false), ...);
        return out + ", ...)";
    }
};

// ---------------------------------------------------------------------------
// Record tables
// ---------------------------------------------------------------------------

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
// Output
// ---------------------------------------------------------------------------

void out(const std::string& s) { std::fputs(s.c_str(), stdout); }

std::string code(std::string_view s) { return "`" + std::string(s) + "`"; }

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

void version_fields() {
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

struct routine {
    std::string form;
    const char* provided_by;
    const char* reached;
};

void routines() {
    out("## Routines\n\n");
    out("Every routine follows the platform's C calling convention (Windows x64 for the DLLs, "
        "System V AMD64 for the shared objects). A status is a `uint32_t`, 0 for success.\n\n");
    out("| C form | provided by | reached through |\n|---|---|---|\n");
    const routine all[] = {
        {signature<mcn_main_fn>::text("mcn_main"), "the library", "export 1"},
        {signature<zqvercn1_fn>::text("zqvercn1"), "the library", "export 2; returns 0"},
        {signature<module_dispatch_fn>::text("module_dispatch"), "the library",
         "`module_desc.dispatch`"},
        {signature<func_impl>::text("func_impl"), "the library",
         "`impl_vector` slots 1 to `count`"},
        {signature<matherr_fn>::text("handler"),
         "the library (single, extended precision); "
         "the host (double)",
         "`module_desc` math-error vector"},
        {signature<alloc_fn>::text("allocate"), "the host", "`host_allocator.allocate`"},
        {signature<grow_fn>::text("grow"), "the host", "`buf_ops.grow`"},
        {signature<load_fn>::text("load"), "the host", "`provider_service.load`"},
        {signature<create_fn>::text("create"), "the extension", "`digest_provider.create`"},
        {signature<destroy_fn>::text("destroy"), "the extension", "`digest_provider.destroy`"},
        {signature<release_fn>::text("release"), "the extension", "`digest_provider.release`"},
        {signature<update_fn>::text("update"), "the extension", "`digest_ops.update`"},
        {signature<final_fn>::text("final"), "the extension", "`digest_ops.final`"},
    };
    for (const routine& r : all)
        out("| " + code(r.form) + " | " + r.provided_by + " | " + r.reached + " |\n");
    out("\nA record's name stands for the record of that name below. Each library exports "
        "exactly `mcn_main` and `zqvercn1`, by name (on Windows also at ordinals 1 and 2), "
        "and imports nothing.\n\n");
}

// What each service is passed and when, keyed by the stub's name.
struct service_use {
    const char* name;
    std::string (*arguments)();
    const char* called_by;
};

std::string two_integers(std::int64_t a, std::int64_t b) {
    return "the two integers " + std::to_string(a) + " and " + std::to_string(b);
}
constexpr service_use service_uses[] = {
    {"svc_matherr",
     [] { return std::string("whatever the math-error vector's caller passes, unchanged"); },
     "nobody in the libraries: its stub is the vector's double-precision entry (both libraries)"},
    {"svc_message",
     [] {
         return std::string(
             "a NUL-terminated format text that begins \"%1z\"; for the one \"%d\" it may hold, a "
             "signed integer passed as a 64-bit value");
     },
     "fxdigest's `SHA256`, when a digest step fails"},
    {"svc_ext_unavailable",
     [] { return two_integers(ext_unavailable_code, ext_unavailable_detail); },
     "fxdigest's `SHA256`, when the extension cannot be loaded"},
    {"svc_out_of_memory", [] { return two_integers(out_of_memory_code, out_of_memory_detail); },
     "both libraries' dispatchers, when the allocator returns null"},
};

constexpr bool described(const service_id& s) {
    for (const service_use& u : service_uses)
        if (std::string_view(u.name) == s.name) return true;
    return false;
}
static_assert([] {
    for (const service_id& s : services::all)
        if (!described(s)) return false;
    return true;
}());

const service_use& use_of(const service_id& s) {
    for (const service_use& u : service_uses)
        if (std::string_view(u.name) == s.name) return u;
    std::terminate();  // ruled out by the assertion above
}

void service_row(const service_id& s, const std::string& form) {
    const service_use& u = use_of(s);
    out("| " + code(s.name) + " | " + std::to_string(s.group) + " | " + std::to_string(s.slot) +
        " | " + code(form) + " | " + u.arguments() + " | " + u.called_by + " |\n");
}

void services_table() {
    out("## Services\n\n");
    out("The libraries call the host only through these services. A call reads `host_context." +
        std::string("services") +
        "`, takes the table at index *group* and the routine at "
        "index *slot*, afresh at every call, sets byte *group* of `group_used` to 1 first, and "
        "passes every argument unchanged; the group number travels in `r10` and the slot in "
        "`r11` (a host may ignore them). The directory and the flags have at least " +
        std::to_string(service_groups) + " entries; group 1's table at least " +
        std::to_string(group1_slots) + ", group 39's at least " + std::to_string(group39_slots) +
        ".\n\n");
    out("| stub | group | slot | C form | arguments | called by |\n|---|---|---|---|---|---|\n");
#define FX_SERVICE(id, group, slot, type) \
    service_row(services::id, signature<type>::text(services::id.name));
#include "frame/services.inc"
#undef FX_SERVICE
    out("\n");
}

struct named_code {
    const char* name;
    std::uint64_t value;
    int digits;
    const char* meaning;
};

void codes() {
    out("## Codes\n\n| name | value | meaning |\n|---|---|---|\n");
    const named_code all[] = {
        {"status_ok", status_ok, 8, "success"},
        {"status_digest_failed", status_digest_failed, 8,
         "`SHA256`: the extension could not be loaded, refused the object or failed"},
        {"status_invalid_input", status_invalid_input, 8,
         "`SHA256HEX`, `SHA256HMACHEX`: bad hexadecimal input or any failure of the extension"},
        {"status_grow_failed", status_grow_failed, 8,
         "`SHA256HEX`, `SHA256HMACHEX`: the result could not be grown"},
        {"alloc_flags", alloc_flags, 4, "passed to the allocator for every dispatcher record"},
        {"grow_flags", grow_flags, 8, "passed to `grow`"},
        {"request_catalog", static_cast<std::uint64_t>(request_catalog), 0,
         "`module_dispatch` request for the `catalog_record`"},
        {"request_impl_vector", static_cast<std::uint64_t>(request_impl_vector), 0,
         "`module_dispatch` request for the `impl_vector`; any other request gives null"},
        {"arg_type_numeric", arg_type_numeric, 0, "a numeric argument (a double)"},
        {"arg_type_character", arg_type_character, 0, "a character argument (a `char_arg`)"},
        {"image_magic", image_magic, 8, "`image_info.magic`"},
        {"desc_interface_level", desc_interface_level, 0, "`module_desc.interface_level`"},
        {"desc_interface_code", desc_interface_code, 4, "`module_desc.interface_code`"},
        {"digest_kind_sha256", static_cast<std::uint64_t>(digest_kind_sha256), 0,
         "the kind passed to `create` and `destroy`"},
        {"sha256_size", sha256_size, 0, "the digest's length, which `final` must report"},
    };
    for (const named_code& c : all)
        out("| " + code(c.name) + " | " +
            (c.digits ? hex_number(c.value, c.digits) : std::to_string(c.value)) + " | " +
            c.meaning + " |\n");
    out("\n");
}

void fixed_values() {
    namespace id = fx::identity;
    out("## Fixed values of the identification data\n\n");
    out("The same in both libraries; the host gives them their meaning.\n\n");
    out("| field | value |\n|---|---|\n");
    out("| `image_info.marker` | \"" + std::string(image_marker) + "\" |\n");
    out("| `image_info.magic` | " + hex_number(image_magic, 8) + " (bytes ED EB BD B0) |\n");
    out("| `image_info.layout_version` | " + std::to_string(id::image_layout_version) + " |\n");
    out("| `image_info.release_short` | \"" + std::string(id::release_short) + "\" |\n");
    out("| `image_info.release_id` | \"" + std::string(id::release_id) + "\" |\n");
    out("| `image_info.notice` | \"" + std::string(id::notice) + "\" |\n");
    out("| `image_info.sequence` | \"" + std::string(fx::rules::sequence_text) + "\" |\n");
    out("| `version_data.release_long` | \"" + std::string(id::release_long) + "\" |\n");
    out("| `version_data.branches` | \"" + std::string(id::branches) + "\" |\n");
    out("| `module_desc.entry_mask` | " + hex_number(id::desc_entry_mask, 4) + " |\n");
    out("| `module_desc.work_area_size`, `work_area_limit` | " +
        std::to_string(id::desc_work_area) + " |\n");
    out("| `module_desc.interface_level` | " + std::to_string(desc_interface_level) + " |\n");
    out("| `module_desc.interface_code` | " + hex_number(desc_interface_code, 4) + " (" +
        std::to_string(desc_interface_code) + ") |\n");
    out("| `module_desc.option_bits` | " + std::to_string(id::desc_option_bits) + " |\n");
    out("| `module_desc.matherr_count` | " + std::to_string(id::desc_matherr_count) + " |\n");
    out("\n");
}

void catalogue(const char* library_name) {
    fxhost::library lib = fxhost::library::load(library_name);
    fxhost::host h;
    const fxhost::module_view v = fxhost::open_module(h, lib);
    for (int k = 1; k <= v.count(); ++k) {
        const func_entry& e = v.entry(k);
        std::string attr2;
        for (std::uint8_t b : e.attr2)
            attr2 += (attr2.empty() ? "" : " ") + hex_number(b, 2).substr(2);
        std::string types;
        for (int i = 1; i <= e.max_args; ++i) {
            const std::uint32_t t = arg_type_of(e.arg_types, i);
            types += std::string(i > 1 ? ", " : "") + (t == arg_type_character ? "character"
                                                       : t == arg_type_numeric
                                                           ? "numeric"
                                                           : "type " + std::to_string(t));
        }
        out("| " + code(library_name) + " | " + std::to_string(k) + " | \"" + std::string(e.name) +
            "\" | " + std::to_string(e.min_args) + " | " + std::to_string(e.max_args) + " | " +
            hex_number(e.attr1, 2) + " | " + attr2 + " | " + hex_number(e.arg_types, 2) + " | " +
            types + " |\n");
    }
}

void catalogues() {
    out("## Catalogues\n\n");
    out("As `module_dispatch` hands them over (read from the built libraries). *k* is the "
        "entry's place in the catalogue and its slot in the `impl_vector`.\n\n");
    out("| library | k | name | min_args | max_args | attr1 | attr2 | arg_types | arguments "
        "|\n|---|---|---|---|---|---|---|---|---|\n");
    catalogue("fxhsum");
    catalogue("fxdigest");
    out("\n");
}

void document() {
    out("# The interface of fxhsum and fxdigest\n\n");
    out("Generated by `fxinterface` (tools/fxinterface/interface.cpp) from the records, codes and "
        "services "
        "the libraries are built from and from their catalogues; do not edit. How to use "
        "them is in [integration.md](integration.md).\n\n");
    out("Every record is little-endian with 64-bit addresses and no hidden padding; offsets "
        "are in hexadecimal, widths in bytes. `u8` to `u64` are unsigned integers, `i32` and "
        "`i64` signed ones (two's complement); an *address* is 8 bytes; a *routine* is the "
        "address of a routine whose C form is under Routines. Fields marked \"not read\" are "
        "never read by the libraries; fields marked \"zero\" hold zero.\n\n");
    routines();
    out("## The host's records\n\n");
    record<host_context>("Laid out by the host; the libraries read the fields named here.",
                         host_context_fields);
    record<host_allocator>("The host's.", host_allocator_fields);
    out("## The digest extension\n\nReached by fxdigest only, at every digest: load, create "
        "(kind " +
        std::to_string(digest_kind_sha256) +
        "), one update, one final, destroy, "
        "release. The extension's name is the 8 UTF-16 code units \"zqsecure\", NUL-terminated; "
        "its length is passed as 8.\n\n");
    record<provider_service>("The host's.", provider_service_fields);
    record<digest_provider>("The extension's; what `load` returns.", digest_provider_fields);
    record<digest_obj>("The extension's; what `create` hands out.", digest_obj_fields);
    record<digest_ops>("The extension's; what `digest_obj.ops` points to.", digest_ops_fields);
    out("## Identification data\n\nThe library's own, read by the host in place.\n\n");
    record<image_info>("What `mcn_main` returns.", image_info_fields);
    version_fields();
    record<module_desc>("What `image_info.desc` points to.", module_desc_fields);
    out("## Catalogue and dispatcher\n\n");
    record<func_entry>("The library's catalogue is an array of them in static data.",
                       func_entry_fields);
    record<catalog_record>(
        "Allocated from the host allocator (`alloc_flags`) for request 1; the host's from then "
        "on.",
        catalog_record_fields);
    out("### impl_vector\n\n(`count` + 1) slots of 8 bytes, allocated from the host allocator "
        "(`alloc_flags`) for request 2; the host's from then on. Slot 0 is not written; slot "
        "*k* (1 to `count`) holds the `func_impl` of catalogue entry *k*.\n\n");
    out("## Call records\n\nThe host's, valid for one call of a `func_impl`.\n\n");
    record<arg_list>(
        "Read only. An optional argument's slot is read only when `count` says it "
        "was passed.",
        arg_list_fields);
    record<arg_slot>("One argument.", arg_slot_fields);
    record<char_arg>("A character argument's value; read only.", char_arg_fields);
    out("A numeric argument is an IEEE 754 double (8 bytes). It is the host's *missing value* "
        "when the top 16 bits of its 64-bit pattern are all ones (pattern >> 48 == 0xFFFF), "
        "whatever the other bits hold.\n\n");
    record<result_buf>(
        "Read and written: the library writes the result's bytes, `length`, "
        "and, when it reserves room, `reserved` and `data`.",
        result_buf_fields);
    record<buf_ops>("The host's.", buf_ops_fields);
    services_table();
    codes();
    fixed_values();
    catalogues();
}

}  // namespace

int main() {
    try {
        document();
        return 0;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "fxinterface: %s\n", e.what());
        return 1;
    }
}
