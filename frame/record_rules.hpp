// What the host requires of every field of the identification records: the
// image information block, its version data and the module descriptor. One
// declarative table per record (offset, width, what must hold), read by the
// libraries' own compile-time checks (frame/identity.hpp), by the stand-in
// host's judge of conformance (host/calls/records_conform.hpp) that the tests
// and fxhost check run on a built library, and by fxhost describe to lay the
// records out.
//
// Freestanding and constexpr only: the libraries include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.hpp"

namespace fx::rules {

// The forms a text may have.
enum class form {
    exact,            // exactly the rule's `text`
    any,              // any characters
    release,          // digits, upper-case letters and dots ("1.04.02.R2.B0007")
    release_short,    // the same with exactly one dot ("1.04")
    branches,         // two branch paths (lower case, digits, - and /) joined by one colon
    label,            // lower-case letters ("build")
    revision,         // letters and digits
    common_revision,  // letters, digits, - and /
    machine,          // lower-case letters and digits
    module_name,      // lower-case letters and digits, blank-filled to the field's width
    date,             // "Mmm dd yyyy"
    utc_time,         // "Www Mmm dd hh:mm:ss UTC yyyy"
    notice,           // begins with a blank
};

// What must hold of a field.
enum class must {
    be_text,        // a text in the field: `length` characters of `form` (for
                    // form::exact, `text`), then zero bytes to the end of the field
    be_name,        // the field filled with characters of `form`, no zero byte
    point_to_text,  // a pointer to a terminated text of `length` characters of
                    // `form` (for form::exact, `text`)
    equal,          // an unsigned number equal to `value`
    be_zero,        // every byte zero
    be_nonzero,     // a pointer or number that is not zero
    point_here,     // the address of this record's field at offset `value`
    be_any,         // anything (a library's own value)
};

// How fxhost describe shows a number.
enum class radix { decimal, hex, both, seconds };  // seconds: since 1970, as a UTC date

// `length` for a text whose length is the library's own.
inline constexpr std::size_t any_length = static_cast<std::size_t>(-1);

struct field_rule {
    const char* name;  // for people
    std::size_t offset;
    std::size_t width;
    must what;
    form kind = form::any;
    std::size_t length = any_length;  // be_text, point_to_text
    const char* text = nullptr;       // form::exact: exactly this
    std::uint64_t value = 0;          // equal; point_here: the offset
    radix shown = radix::decimal;     // equal, be_any: how describe shows it
    bool is_pointer = false;          // be_nonzero, be_any: an address
};

// --- the forms --------------------------------------------------------------

constexpr std::size_t text_length(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

constexpr bool same_text(const char* a, const char* b) {
    for (; *a != '\0' || *b != '\0'; ++a, ++b)
        if (*a != *b) return false;
    return true;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_branch_char(char c) { return is_lower(c) || is_digit(c) || c == '-' || c == '/'; }

constexpr bool is_one_of(const char* s, const char* names, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k, names += 3)
        if (s[0] == names[0] && s[1] == names[1] && s[2] == names[2]) return true;
    return false;
}
constexpr bool is_month(const char* s) {
    return is_one_of(s, "JanFebMarAprMayJunJulAugSepOctNovDec", 12);
}
constexpr bool is_weekday(const char* s) { return is_one_of(s, "SunMonTueWedThuFriSat", 7); }

// s[0..n) against a pattern where 'M' stands for a month's name, 'W' for a
// weekday's, '9' for a digit and anything else for itself.
constexpr bool matches_pattern(const char* s, std::size_t n, const char* pattern) {
    std::size_t i = 0;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p == 'M' || *p == 'W') {
            if (i + 3 > n || !(*p == 'M' ? is_month(s + i) : is_weekday(s + i))) return false;
            i += 3;
        } else {
            if (i >= n || (*p == '9' ? !is_digit(s[i]) : s[i] != *p)) return false;
            ++i;
        }
    }
    return i == n;
}

constexpr bool char_fits(form f, char c) {
    switch (f) {
        case form::release:
        case form::release_short:
            return is_digit(c) || is_upper(c) || c == '.';
        case form::branches:
            return is_branch_char(c) || c == ':';
        case form::label:
            return is_lower(c);
        case form::revision:
            return is_lower(c) || is_upper(c) || is_digit(c);
        case form::common_revision:
            return is_lower(c) || is_upper(c) || is_digit(c) || c == '-' || c == '/';
        case form::machine:
            return is_lower(c) || is_digit(c);
        case form::module_name:
            return is_lower(c) || is_digit(c) || c == ' ';
        default:
            return c != '\0';
    }
}

constexpr std::size_t count_of(const char* s, std::size_t n, char c) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) k += s[i] == c;
    return k;
}

// Whether the n characters at s have form f.
constexpr bool has_form(form f, const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!char_fits(f, s[i])) return false;
    switch (f) {
        case form::release_short:
            return count_of(s, n, '.') == 1;
        case form::branches: {
            if (count_of(s, n, ':') != 1) return false;
            return n >= 3 && s[0] != ':' && s[n - 1] != ':';
        }
        case form::module_name: {
            // Blanks only after the name, and a name of at least one character.
            std::size_t k = 0;
            while (k < n && s[k] != ' ') ++k;
            return k > 0 && count_of(s + k, n - k, ' ') == n - k;
        }
        case form::date:
            return matches_pattern(s, n, "M 99 9999");
        case form::utc_time:
            return matches_pattern(s, n, "W M 99 99:99:99 UTC 9999");
        case form::notice:
            return n > 0 && s[0] == ' ';
        default:
            return true;
    }
}

// Whether the terminated text s is what rule r wants of a text.
constexpr bool text_fits(const field_rule& r, const char* s) {
    // By form, not by a null test of `text`: an address compared with null is
    // no constant expression under the sanitizers.
    if (r.kind == form::exact) return same_text(s, r.text);
    const std::size_t n = text_length(s);
    return (r.length == any_length || n == r.length) && has_form(r.kind, s, n);
}

// --- the tables -------------------------------------------------------------

// The block's sequence text.
inline constexpr char sequence_text[] = "001";

// The fixed texts of the version data, blank-filled to 65 characters.
inline constexpr char hotfix_text[] =
    "QEL_VERSION_HOTFIX_NUMBER=                                       ";
inline constexpr char description_text[] =
    "VERCON_IMAGE_DESCRIPTION=                                        ";
static_assert(text_length(hotfix_text) == 65 && text_length(description_text) == 65);

#define FX_AT(record, member) .offset = offsetof(record, member), .width = sizeof(record::member)

inline constexpr field_rule image_rules[] = {
    {.name = "marker",
     FX_AT(image_info, marker),
     .what = must::be_text,
     .kind = form::exact,
     .text = image_marker},
    {.name = "magic",
     FX_AT(image_info, magic),
     .what = must::equal,
     .value = image_magic,
     .shown = radix::hex},
    {.name = "layout_version", FX_AT(image_info, layout_version), .what = must::equal, .value = 8},
    {.name = "release_short",
     FX_AT(image_info, release_short),
     .what = must::be_text,
     .kind = form::release_short,
     .length = 4},
    {.name = "release_id",
     FX_AT(image_info, release_id),
     .what = must::be_text,
     .kind = form::release,
     .length = 16},
    {.name = "build_date",
     FX_AT(image_info, build_date),
     .what = must::be_text,
     .kind = form::date,
     .length = 11},
    {.name = "reserved_46", FX_AT(image_info, reserved_46), .what = must::be_zero},
    {.name = "desc_ref",
     FX_AT(image_info, desc_ref),
     .what = must::point_here,
     .value = offsetof(image_info, desc)},
    {.name = "notice",
     FX_AT(image_info, notice),
     .what = must::point_to_text,
     .kind = form::notice},
    {.name = "sequence",
     FX_AT(image_info, sequence),
     .what = must::be_text,
     .kind = form::exact,
     .text = sequence_text},
    {.name = "desc", FX_AT(image_info, desc), .what = must::be_nonzero, .is_pointer = true},
    {.name = "reserved_78", FX_AT(image_info, reserved_78), .what = must::be_zero},
};

inline constexpr field_rule desc_rules[] = {
    {.name = "reserved_00", FX_AT(module_desc, reserved_00), .what = must::be_zero},
    {.name = "entry_mask",
     FX_AT(module_desc, entry_mask),
     .what = must::equal,
     .value = 0xFFFF,
     .shown = radix::hex},
    {.name = "work_area_size",
     FX_AT(module_desc, work_area_size),
     .what = must::equal,
     .value = 1024},
    {.name = "work_area_limit",
     FX_AT(module_desc, work_area_limit),
     .what = must::equal,
     .value = 1024},
    {.name = "module_name",
     FX_AT(module_desc, module_name),
     .what = must::be_name,
     .kind = form::module_name},
    {.name = "reserved_14", FX_AT(module_desc, reserved_14), .what = must::be_zero},
    {.name = "dispatch",
     FX_AT(module_desc, dispatch),
     .what = must::be_nonzero,
     .is_pointer = true},
    {.name = "interface_level",
     FX_AT(module_desc, interface_level),
     .what = must::equal,
     .value = desc_interface_level},
    {.name = "interface_code",
     FX_AT(module_desc, interface_code),
     .what = must::equal,
     .value = desc_interface_code,
     .shown = radix::both},
    {.name = "module_value",
     FX_AT(module_desc, module_value),
     .what = must::be_any,
     .shown = radix::both},
    {.name = "option_bits", FX_AT(module_desc, option_bits), .what = must::equal, .value = 15},
    {.name = "math-error single",
     FX_AT(module_desc, matherr_single),
     .what = must::be_nonzero,
     .is_pointer = true},
    {.name = "math-error double",
     FX_AT(module_desc, matherr_double),
     .what = must::be_nonzero,
     .is_pointer = true},
    {.name = "math-error extended",
     FX_AT(module_desc, matherr_extended),
     .what = must::be_nonzero,
     .is_pointer = true},
    {.name = "matherr_count", FX_AT(module_desc, matherr_count), .what = must::equal, .value = 3},
    {.name = "reserved_4c", FX_AT(module_desc, reserved_4c), .what = must::be_zero},
};

// Each text field holds a text of its own, the empty ones too (the checker
// compares their addresses).
inline constexpr field_rule version_rules[] = {
    {.name = "release identifier",
     FX_AT(version_data, release_long),
     .what = must::point_to_text,
     .kind = form::release,
     .length = 18},
    {.name = "source branches",
     FX_AT(version_data, branches),
     .what = must::point_to_text,
     .kind = form::branches,
     .length = 30},
    {.name = "(empty)",
     FX_AT(version_data, unused_text_2),
     .what = must::point_to_text,
     .kind = form::exact,
     .text = ""},
    {.name = "build time",
     FX_AT(version_data, build_time),
     .what = must::be_nonzero,
     .shown = radix::seconds},
    {.name = "label",
     FX_AT(version_data, revision_label),
     .what = must::point_to_text,
     .kind = form::label,
     .length = 5},
    {.name = "revision",
     FX_AT(version_data, revision),
     .what = must::point_to_text,
     .kind = form::revision},
    {.name = "label",
     FX_AT(version_data, common_revision_label),
     .what = must::point_to_text,
     .kind = form::label,
     .length = 4},
    {.name = "common revision",
     FX_AT(version_data, common_revision),
     .what = must::point_to_text,
     .kind = form::common_revision,
     .length = 19},
    {.name = "(empty)",
     FX_AT(version_data, unused_text_8),
     .what = must::point_to_text,
     .kind = form::exact,
     .text = ""},
    {.name = "label",
     FX_AT(version_data, release_label),
     .what = must::point_to_text,
     .kind = form::label,
     .length = 7},
    {.name = "colons",
     FX_AT(version_data, release_separator),
     .what = must::point_to_text,
     .kind = form::exact,
     .text = "::"},
    {.name = "(empty)",
     FX_AT(version_data, unused_text_11),
     .what = must::point_to_text,
     .kind = form::exact,
     .text = ""},
    {.name = "hotfix",
     FX_AT(version_data, hotfix),
     .what = must::point_to_text,
     .kind = form::exact,
     .text = hotfix_text},
    {.name = "second revision",
     FX_AT(version_data, revision_2),
     .what = must::point_to_text,
     .kind = form::revision},
    {.name = "image description",
     FX_AT(version_data, description),
     .what = must::point_to_text,
     .kind = form::exact,
     .text = description_text},
    {.name = "build machine",
     FX_AT(version_data, machine),
     .what = must::point_to_text,
     .kind = form::machine,
     .length = 5},
    {.name = "build time text",
     FX_AT(version_data, build_time_text),
     .what = must::point_to_text,
     .kind = form::utc_time,
     .length = 28},
    {.name = "reserved", FX_AT(version_data, reserved), .what = must::be_zero},
};

#undef FX_AT

// The rules lie one after the other from offset 0 to end, so that no byte of
// the record goes unchecked.
template <std::size_t N>
constexpr bool covers(const field_rule (&rules)[N], std::size_t end) {
    std::size_t at = 0;
    for (const field_rule& r : rules) {
        if (r.offset != at) return false;
        at += r.width;
    }
    return at == end;
}
// The version data that ends the block has its own table.
static_assert(covers(image_rules, offsetof(image_info, version)));
static_assert(covers(desc_rules, sizeof(module_desc)));
static_assert(covers(version_rules, sizeof(version_data)));

// Called only for an offset where no field begins: the constant evaluation
// fails, so that a rule looked up at a wrong offset stops the build.
const field_rule& no_field_at_offset();

// The rule at `offset` of a table (the tables are looked up by offsetof, so
// that a moved field is found where it now is). Only for constant
// evaluation: nothing answers an unknown offset.
template <std::size_t N>
constexpr const field_rule& rule_at(const field_rule (&rules)[N], std::size_t offset) {
    for (const field_rule& r : rules)
        if (r.offset == offset) return r;
    return no_field_at_offset();
}

// The value an `equal` rule requires.
template <std::size_t N>
constexpr std::uint64_t required(const field_rule (&rules)[N], std::size_t offset) {
    return rule_at(rules, offset).value;
}

}  // namespace fx::rules
