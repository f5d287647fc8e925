/*
 * Judges a record field by field against a table of rules and collects one line of text for each
 * rule that fails. The entry points all end in judge_rules_at, which hands each field to broken
 * and takes an empty string to mean that the rule holds. Texts that fields point at are fetched
 * through a read_fn, which either reads this process as far as readable allows or comes from the
 * caller for a copied record. The record's own bytes are read directly, so they must be readable
 * at all offsets the rules name.
 */
#include "host/calls/records_conform.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

#include "host/calls/conversions.hpp"

namespace standin {

namespace {

using fx::rules::field_rule;
using fx::rules::must;

std::uint64_t number_at(const std::byte* p, std::size_t width) {
    std::uint64_t v = 0;  // little-endian: the field's value lands in the low bytes
    // broken calls this for each rule, also for fields wider than 8 bytes: the limit keeps the
    // copy inside v, and a narrower field leaves the upper bytes zero.
    std::memcpy(&v, p, std::min(width, sizeof v));
    return v;
}

bool all_zero(const std::byte* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::byte b) { return b == std::byte{0}; });
}

std::string shown(std::string_view s) {
    std::string out = "\"";
    for (char c : s) out += c >= 0x20 && c < 0x7F ? c : '?';
    return out + "\"";
}

// What the rule wants of a text, for a message.
std::string wanted_text(const field_rule& r) {
    if (r.kind == fx::rules::form::exact) return shown(r.text);
    std::string out = r.length == fx::rules::any_length ? std::string("a text")
                                                        : std::to_string(r.length) + " characters";
    if (r.kind != fx::rules::form::any) out += " of its form";
    return out;
}

// Reading in this process, as far as readable allows.
read_fn reading_here(const readable_fn& readable) {
    // readable is captured by copy, so the returned function does not depend on the caller's
    // object. An empty readable sets no limit; read_text has refused null before it reads.
    return [readable](std::uint64_t address, std::size_t n, void* out) {
        const auto* p = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
        if (readable && !readable(p, n)) return false;
        std::memcpy(out, p, n);
        return true;
    };
}

// The terminated text at p, read as far as read allows; false with a
// reason when it cannot be.
bool read_text(std::uint64_t p, const read_fn& read, std::string& text, std::string& why) {
    if (!p) {
        why = "null";
        return false;
    }
    text.clear();
    // Reading one byte at a time touches nothing past the terminator, so a text may end at the
    // very edge of the readable memory. The bound is inclusive: 256 characters and their
    // terminator, 257 reads, still pass.
    for (std::size_t i = 0; i <= longest_record_text; ++i) {
        char c = 0;
        if (!read(p + i, 1, &c)) {
            why = "points outside the library";
            return false;
        }
        if (c == '\0') return true;
        text += c;
    }
    why = "points at no text of at most " + std::to_string(longest_record_text) + " characters";
    return false;
}

// What is wrong with one field, or nothing.
std::string broken(const field_rule& r, const std::byte* field, std::uint64_t at,
                   const read_fn& read) {
    const std::uint64_t v = number_at(field, r.width);
    switch (r.what) {
        case must::be_text: {
            const auto* s = reinterpret_cast<const char*>(field);
            const std::size_t n = strnlen(s, r.width);
            const std::string text(s, n);
            // strnlen returns the full width when it finds no zero byte, so a text may be at most
            // r.width - 1 characters long.
            if (n == r.width)
                return "not terminated within its " + std::to_string(r.width) + " bytes";
            if (!fx::rules::text_fits(r, text.c_str()))
                return "holds " + shown(text) + ", not " + wanted_text(r);
            // The rest includes the terminator: with a width of 8 and "abc", the 5 bytes from
            // offset 3 must be zero.
            return all_zero(field + n, r.width - n) ? "" : "bytes after the text not zero";
        }
        case must::be_name: {
            const auto* s = reinterpret_cast<const char*>(field);
            return fx::rules::has_form(r.kind, s, r.width)
                       ? ""
                       : "holds " + shown({s, r.width}) + ", no name blank-filled to " +
                             std::to_string(r.width);
        }
        case must::point_to_text: {
            std::string text, why;
            if (!read_text(v, read, text, why)) return why;
            return fx::rules::text_fits(r, text.c_str())
                       ? ""
                       : "points at " + shown(text) + ", not " + wanted_text(r);
        }
        case must::equal:
            return v == r.value ? "" : "is " + hex_number(v) + ", not " + hex_number(r.value);
        case must::be_zero:
            return all_zero(field, r.width) ? "" : "not zero";
        case must::be_nonzero:
            return v != 0 ? "" : "zero";
        // at is the address of the original record, which for a copy differs from where field
        // lies: with at 0x1000 and r.value 0x20 the field must hold 0x1020.
        case must::point_here: {
            return v == at + r.value
                       ? ""
                       : "does not hold the address of offset " + hex_number(r.value, 2);
        }
        case must::be_any:
            return "";
    }
    return "";
}

}  // namespace

rule_report judge_rules(std::span<const field_rule> rules, const void* record,
                        const readable_fn& readable, const void* at) {
    // Without at, the record is judged where it lies, so its own address serves point_here.
    return judge_rules_at(rules, record, reinterpret_cast<std::uintptr_t>(at ? at : record),
                          reading_here(readable));
}

rule_report judge_rules_at(std::span<const field_rule> rules, const void* record,
                           std::uint64_t address, const read_fn& read) {
    rule_report report;
    const auto* base = static_cast<const std::byte*>(record);
    for (const field_rule& r : rules) {
        ++report.checked;
        const std::string what = broken(r, base + r.offset, address, read);
        if (!what.empty())
            report.broken.push_back(std::string(r.name) + " at " + hex_number(r.offset, 2) + ": " +
                                    what);
    }
    return report;
}

rule_report judge_image_rules(const fx::image_info& image, const readable_fn& readable) {
    return judge_rules(fx::rules::image_rules, &image, readable);
}

rule_report judge_desc_rules(const fx::module_desc& desc, const readable_fn& readable) {
    return judge_rules(fx::rules::desc_rules, &desc, readable);
}

rule_report judge_version_rules(const fx::version_data& version, const readable_fn& readable) {
    return judge_version_rules_at(version, reading_here(readable));
}

rule_report judge_version_rules_at(const fx::version_data& version, const read_fn& read) {
    // point_here has no field in the version record: its address is not used.
    rule_report report = judge_rules_at(fx::rules::version_rules, &version,
                                        reinterpret_cast<std::uintptr_t>(&version), read);
    const auto* base = reinterpret_cast<const std::byte*>(&version);
    std::set<std::uint64_t> texts;
    std::size_t pointers = 0;
    for (const field_rule& r : fx::rules::version_rules) {
        if (r.what != must::point_to_text) continue;
        ++pointers;
        texts.insert(number_at(base + r.offset, r.width));
    }
    ++report.checked;
    // Addresses are compared, not contents: four pointers of which two are equal leave 3 in the
    // set against a count of 4. Equal texts at two addresses pass, and two null pointers count as
    // a repeat.
    if (texts.size() != pointers) report.broken.push_back("two text fields point at one text");
    return report;
}

}  // namespace standin
