// The records are shown from tables of their fields, built with offsetof and
// sizeof from the record types, so that a change of layout changes what is
// shown and how it is labelled, and a field added without a table entry
// fails to compile.

#include "tools/describe.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "host/host.hpp"
#include "tools/format.hpp"

namespace fxtool {

namespace {

// How a field's value is shown.
enum class shown {
    decimal,              // 8
    hex,                  // 0xFFFF: as many digits as the field holds
    decimal_and_hex,      // 9683 (0x25D3)
    decimal_and_hex_all,  // 1397227783 (0x53480107): as many digits as the field holds
    zero_or_hex,          // 0, or 0x12 (not zero)
    zero_or_bytes,        // zero, or the bytes
    fixed_text,           // "1.04" + 2 zero bytes
    whole_text,           // "fxdigest" (8 bytes): blank-filled, not terminated
    text_pointer,         // "build" (5)
    time,                 // 1797597013 = Fri 2026-12-18 12:30:13 UTC
    address,              // 0x7F0542BB5000
    self_reference,       // an address that must be that of the field at refers_to
};

struct field {
    std::size_t offset;
    std::size_t size;
    const char* name = nullptr;  // null: labelled by its offset alone
    shown how = shown::decimal;
    bool offset_in_label = false;  // named, and labelled by its offset too
    const char* note = "";         // after the value
    std::size_t refers_to = 0;     // self_reference: the offset it must hold, of...
    const char* target = "";       // ...the field of this name
};

#define FX_FIELD(record, member) .offset = offsetof(record, member), .size = sizeof(record::member)

// The fields lie one after the other from offset 0 to end, so that none of
// the record goes unshown.
template <std::size_t N>
constexpr bool covers(const field (&fields)[N], std::size_t end) {
    std::size_t at = 0;
    for (const field& f : fields) {
        if (f.offset != at) return false;
        at += f.size;
    }
    return at == end;
}

using fx::image_info;
using fx::module_desc;
using fx::version_data;

constexpr field image_fields[] = {
    {FX_FIELD(image_info, marker), .name = "marker", .how = shown::fixed_text},
    {FX_FIELD(image_info, magic), .name = "magic", .how = shown::hex},
    {FX_FIELD(image_info, layout_version), .how = shown::decimal},
    {FX_FIELD(image_info, release_short), .name = "release_short", .how = shown::fixed_text},
    {FX_FIELD(image_info, release_id), .name = "release_id", .how = shown::fixed_text},
    {FX_FIELD(image_info, build_date), .name = "build_date", .how = shown::fixed_text},
    {FX_FIELD(image_info, reserved_46), .how = shown::zero_or_bytes},
    {FX_FIELD(image_info, desc_ref), .name = "desc_ref", .how = shown::self_reference,
     .offset_in_label = true, .refers_to = offsetof(image_info, desc), .target = "desc"},
    {FX_FIELD(image_info, notice), .name = "notice", .how = shown::text_pointer},
    {FX_FIELD(image_info, sequence), .name = "sequence", .how = shown::fixed_text},
    {FX_FIELD(image_info, desc), .name = "desc", .how = shown::address},
    {FX_FIELD(image_info, reserved_78), .how = shown::zero_or_hex},
};
// The version data that ends the block is shown from the host's copy.
static_assert(covers(image_fields, offsetof(image_info, version)));

constexpr field desc_fields[] = {
    {FX_FIELD(module_desc, reserved_00)},
    {FX_FIELD(module_desc, entry_mask), .how = shown::hex},
    {FX_FIELD(module_desc, work_area_size)},
    {FX_FIELD(module_desc, work_area_limit)},
    {FX_FIELD(module_desc, module_name), .name = "module_name", .how = shown::whole_text},
    {FX_FIELD(module_desc, reserved_14)},
    {FX_FIELD(module_desc, dispatch), .name = "dispatch", .how = shown::address},
    {FX_FIELD(module_desc, interface_level)},
    {FX_FIELD(module_desc, interface_code), .how = shown::decimal_and_hex},
    {FX_FIELD(module_desc, module_value), .name = "module_value",
     .how = shown::decimal_and_hex_all},
    {FX_FIELD(module_desc, option_bits)},
    {FX_FIELD(module_desc, matherr_single), .name = "math-error single", .how = shown::address},
    {FX_FIELD(module_desc, matherr_double), .name = "math-error double", .how = shown::address,
     .note = " (the host's, through service 1/2)"},
    {FX_FIELD(module_desc, matherr_extended), .name = "math-error extended", .how = shown::address},
    {FX_FIELD(module_desc, matherr_count)},
    {FX_FIELD(module_desc, reserved_4c)},
};
static_assert(covers(desc_fields, sizeof(module_desc)));

// Version data is a run of 64-bit words, labelled by their number; a field
// larger than a word is shown word by word.
constexpr field version_fields[] = {
    {FX_FIELD(version_data, release_long), .name = "release identifier",
     .how = shown::text_pointer},
    {FX_FIELD(version_data, branches), .name = "source branches", .how = shown::text_pointer},
    {FX_FIELD(version_data, unused_text_2), .name = "(empty)", .how = shown::text_pointer},
    {FX_FIELD(version_data, build_time), .name = "build time", .how = shown::time},
    {FX_FIELD(version_data, revision_label), .name = "label", .how = shown::text_pointer},
    {FX_FIELD(version_data, revision), .name = "revision", .how = shown::text_pointer},
    {FX_FIELD(version_data, common_revision_label), .name = "label", .how = shown::text_pointer},
    {FX_FIELD(version_data, common_revision), .name = "common revision",
     .how = shown::text_pointer},
    {FX_FIELD(version_data, unused_text_8), .name = "(empty)", .how = shown::text_pointer},
    {FX_FIELD(version_data, release_label), .name = "label", .how = shown::text_pointer},
    {FX_FIELD(version_data, release_separator), .name = "colons", .how = shown::text_pointer},
    {FX_FIELD(version_data, unused_text_11), .name = "(empty)", .how = shown::text_pointer},
    {FX_FIELD(version_data, hotfix), .name = "hotfix", .how = shown::text_pointer},
    {FX_FIELD(version_data, revision_2), .name = "second revision", .how = shown::text_pointer},
    {FX_FIELD(version_data, description), .name = "image description", .how = shown::text_pointer},
    {FX_FIELD(version_data, machine), .name = "build machine", .how = shown::text_pointer},
    {FX_FIELD(version_data, build_time_text), .name = "build time text",
     .how = shown::text_pointer},
    {FX_FIELD(version_data, reserved), .how = shown::zero_or_hex},
};
static_assert(covers(version_fields, sizeof(version_data)));

#undef FX_FIELD

constexpr std::size_t word = sizeof(std::uint64_t);

// The size bytes at p as an unsigned number (size at most a word; the
// targets are little-endian, so the field's value lands in the low bytes).
std::uint64_t number_at(const std::byte* p, std::size_t size) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, std::min(size, word));
    return v;
}

// The value of f's bytes [offset, offset + size) in the record at base.
std::string value_text(const std::byte* base, const field& f, std::size_t offset,
                       std::size_t size) {
    const std::byte* at = base + offset;
    const auto* chars = reinterpret_cast<const char*>(at);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(at);
    const std::uint64_t v = number_at(at, size);
    const auto* p = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(v));
    const int digits = static_cast<int>(2 * size);
    std::string out;
    switch (f.how) {
        case shown::decimal:
            out = std::to_string(v);
            break;
        case shown::hex:
            out = hex_number(v, digits);
            break;
        case shown::decimal_and_hex:
            out = std::to_string(v) + " (" + hex_number(v) + ")";
            break;
        case shown::decimal_and_hex_all:
            out = std::to_string(v) + " (" + hex_number(v, digits) + ")";
            break;
        case shown::zero_or_hex:
            out = v ? hex_number(v) + " (not zero)" : "0";
            break;
        case shown::zero_or_bytes:
            out = all_zero(at, size) ? "zero" : byte_list(bytes, size);
            break;
        case shown::fixed_text:
            out = fixed_field(chars, size);
            break;
        case shown::whole_text:
            out = quote({chars, size}) + " (" + std::to_string(size) + " bytes)";
            break;
        case shown::text_pointer:
            out = text_at(static_cast<const char*>(p));
            break;
        case shown::time:
            out = std::to_string(v) + " = " + utc_date(v);
            break;
        case shown::address:
            out = address(p);
            break;
        case shown::self_reference: {
            const bool ok = p == base + f.refers_to;
            out = address(p) + (ok ? " (this block's " : " (NOT this block's ") + f.target +
                  (ok ? " field: ok)" : " field)");
            break;
        }
    }
    return out + f.note;
}

// Records labelled by offset, such as image information and descriptor.
void show_fields(const void* record, std::span<const field> fields) {
    const auto* base = static_cast<const std::byte*>(record);
    for (const field& f : fields) {
        std::string label = hex_number(f.offset, 2);
        if (!f.name && f.size > word) label += " (" + std::to_string(f.size) + " bytes)";
        if (f.name) label = f.offset_in_label ? label + " " + f.name : f.name;
        line(label.c_str(), value_text(base, f, f.offset, f.size));
    }
}

// Version data, labelled by word number.
void show_words(const void* record, std::span<const field> fields) {
    const auto* base = static_cast<const std::byte*>(record);
    for (const field& f : fields) {
        for (std::size_t at = f.offset; at < f.offset + f.size; at += word) {
            char label[40];
            if (f.name)
                std::snprintf(label, sizeof label, "%2zu %s", at / word, f.name);
            else
                std::snprintf(label, sizeof label, "%2zu", at / word);
            line(label, value_text(base, f, at, word));
        }
    }
}

void show_image(const fx::image_info& im) {
    heading("image information at " + address(&im));
    show_fields(&im, image_fields);
}

void show_version(const fxhost::library& lib) {
    // A record longer than the library's copy, so that a write past its end
    // shows.
    constexpr std::size_t spare = 48;
    constexpr std::uint8_t unwritten = 0xCC;
    std::vector<std::uint8_t> record(sizeof(fx::version_record) + spare, unwritten);
    const std::uint64_t rc = lib.zqvercn1()(reinterpret_cast<fx::version_record*>(record.data()));

    heading("version record (zqvercn1 returned " + std::to_string(rc) + ")");
    show_words(record.data(), version_fields);
    const bool untouched = std::all_of(record.begin() + sizeof(fx::version_record), record.end(),
                                       [](std::uint8_t b) { return b == unwritten; });
    const std::string beyond = "beyond " + std::to_string(sizeof(fx::version_record)) + " bytes";
    line(beyond.c_str(), untouched ? "untouched" : "WRITTEN");
}

void show_desc(const fx::module_desc& d) {
    heading("module descriptor at " + address(&d));
    show_fields(&d, desc_fields);
}

std::string arg_types_text(const fx::func_entry& e) {
    std::string out = hex_number(e.arg_types, 3) + " (";
    for (int i = 1; i <= e.max_args; ++i) {
        if (i > 1) out += ", ";
        out += arg_type_name(fx::arg_type_of(e.arg_types, i));
    }
    if (e.max_args == 0) out += "no arguments";
    // Positions past max_args should be empty; say so if they are not.
    if (e.max_args < 10 && (e.arg_types >> (3 * e.max_args)) != 0) out += "; more bits set";
    return out + ")";
}

void show_catalog(const fxhost::module_view& v) {
    heading("catalogue: " + plural(v.count(), "function", "functions") + " (record at " +
            address(v.catalog) + ", entries at " + address(v.catalog->entries) + ")");
    for (int k = 1; k <= v.count(); ++k) {
        const auto& e = v.entry(k);
        std::printf("  %d  %s\n", k, quote(entry_name(e)).c_str());
        const std::size_t name_len = strnlen(e.name, sizeof e.name);
        if (!all_zero(e.name + name_len, sizeof e.name - name_len))
            sub_line("name padding", "NOT zero");
        sub_line("arguments", std::to_string(e.min_args) + " to " + std::to_string(e.max_args));
        sub_line("attr1", hex_number(e.attr1, 2));
        sub_line("attr2", byte_list(e.attr2, sizeof e.attr2));
        sub_line("arg_types", arg_types_text(e));
        sub_line("implementation", address(reinterpret_cast<const void*>(v.impl(k))));
    }
}

}  // namespace

exit_status run_describe(const std::string& lib_name) {
    fxhost::library lib = fxhost::library::load(lib_name);
    fxhost::host h;
    std::printf("library %s\n", lib.path().c_str());
    const fx::image_info* image = fxhost::bind_checked(h, lib);
    show_image(*image);
    show_version(lib);
    show_desc(*image->desc);
    show_catalog(fxhost::open_module(h, lib));
    return exit_status::success;
}

}  // namespace fxtool
