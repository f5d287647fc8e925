// The records are shown from the host's rules for them
// (frame/record_rules.hpp): every field at its offset, labelled with the
// rule's name and shown as what the rule says it holds, so that a change of
// layout changes what is shown, and a field added without a rule fails to
// compile there.

#include "tools/fxhost/describe.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "blackbox/functions.hpp"
#include "frame/record_rules.hpp"
#include "host/calls/catalogue.hpp"
#include "host/context/host.hpp"
#include "tools/fxhost/format.hpp"
#include "tools/fxhost/md5_engine.hpp"

namespace fxhost {

namespace {

using fx::rules::field_rule;
using fx::rules::must;
using fx::rules::radix;

constexpr std::size_t word = sizeof(std::uint64_t);

// The size bytes at p as an unsigned number (size at most a word; the
// targets are little-endian, so the field's value lands in the low bytes).
std::uint64_t number_at(const std::byte* p, std::size_t size) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, std::min(size, word));
    return v;
}

// The name of the rule at offset, for a field that refers to it.
const char* name_at(std::span<const field_rule> rules, std::size_t offset) {
    for (const field_rule& r : rules)
        if (r.offset == offset) return r.name;
    return "?";
}

std::string number_text(const field_rule& r, std::uint64_t v, std::size_t size) {
    const int digits = static_cast<int>(2 * size);
    switch (r.shown) {
        case radix::hex:
            return hex_number(v, digits);
        case radix::both:
            return std::to_string(v) + " (" + hex_number(v, digits) + ")";
        case radix::seconds:
            return std::to_string(v) + " = " + utc_date(v);
        case radix::decimal:
            break;
    }
    return std::to_string(v);
}

// The value of r's bytes [offset, offset + size) in the record at base, shown
// as what the rule says the field holds.
std::string value_text(const std::byte* base, std::span<const field_rule> rules,
                       const field_rule& r, std::size_t offset, std::size_t size) {
    const std::byte* at = base + offset;
    const auto* chars = reinterpret_cast<const char*>(at);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(at);
    const std::uint64_t v = number_at(at, size);
    const auto* p = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(v));
    switch (r.what) {
        case must::be_text:
            return fixed_field(chars, size);
        case must::be_name:
            return quote({chars, size}) + " (" + std::to_string(size) + " bytes)";
        case must::point_to_text:
            return text_at(static_cast<const char*>(p));
        case must::be_zero:
            if (all_zero(at, size)) return size > word ? "zero" : "0";
            return size > word ? byte_list(bytes, size) : hex_number(v) + " (not zero)";
        case must::point_here: {
            const bool ok = p == base + r.value;
            return address(p) + (ok ? " (this block's " : " (NOT this block's ") +
                   name_at(rules, r.value) + (ok ? " field: ok)" : " field)");
        }
        case must::be_nonzero:
        case must::equal:
        case must::be_any:
            return r.is_pointer ? address(p) : number_text(r, v, size);
    }
    return "";
}

// Records labelled by offset, such as image information and descriptor.
void show_fields(const void* record, std::span<const field_rule> rules) {
    const auto* base = static_cast<const std::byte*>(record);
    for (const field_rule& r : rules) {
        const std::string label = hex_number(r.offset, 2) + " " + r.name;
        line(label.c_str(), value_text(base, rules, r, r.offset, r.width));
    }
}

// Version data, labelled by word number; a field larger than a word is
// shown word by word.
void show_words(const void* record, std::span<const field_rule> rules) {
    const auto* base = static_cast<const std::byte*>(record);
    for (const field_rule& r : rules) {
        for (std::size_t at = r.offset; at < r.offset + r.width; at += word) {
            char label[40];
            std::snprintf(label, sizeof label, "%2zu %s", at / word, r.name);
            line(label, value_text(base, rules, r, at, word));
        }
    }
}

void show_image(const fx::image_info& im) {
    heading("image information at " + address(&im));
    show_fields(&im, fx::rules::image_rules);
}

void show_version(const standin::library& lib) {
    // A record longer than the library's copy, so that a write past its end
    // shows.
    constexpr std::size_t spare = 48;
    constexpr std::uint8_t unwritten = 0xCC;
    std::vector<std::uint8_t> record(sizeof(fx::version_record) + spare, unwritten);
    const std::uint64_t rc = lib.zqvercn1()(reinterpret_cast<fx::version_record*>(record.data()));

    heading("version record (zqvercn1 returned " + std::to_string(rc) + ")");
    show_words(record.data(), fx::rules::version_rules);
    const bool untouched = std::all_of(record.begin() + sizeof(fx::version_record), record.end(),
                                       [](std::uint8_t b) { return b == unwritten; });
    const std::string beyond = "beyond " + std::to_string(sizeof(fx::version_record)) + " bytes";
    line(beyond.c_str(), untouched ? "untouched" : "WRITTEN");
}

void show_desc(const fx::module_desc& d) {
    heading("module descriptor at " + address(&d));
    show_fields(&d, fx::rules::desc_rules);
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

void show_catalog(const standin::module_view& v) {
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
        // A function of fxhsum's engines names the one this processor runs.
        if (const auto* f = blackbox::descriptor_for(entry_name(e)); f && f->md5_engines)
            sub_line("engine", md5_engine_text() + " (on this processor)");
    }
}

}  // namespace

CLI::App* add_describe_command(CLI::App& app, describe_options& o) {
    CLI::App* describe = app.add_subcommand(
        "describe",
        "Show the library's identification block, version record, module descriptor and "
        "catalogue.");
    describe->add_option("LIB", o.lib, "the library")->required();
    return describe;
}

exit_status run_describe(const describe_options& o) {
    standin::library lib = standin::library::load(o.lib);
    standin::host h;
    std::printf("library %s\n", lib.path().c_str());
    // A crash address less this is the offset a symbolizer takes (on
    // Windows added to the image's preferred base).
    std::printf("loaded at %s\n", hex_number(lib.load_address(), 1).c_str());
    const fx::image_info* image = standin::bind_checked(h, lib);
    show_image(*image);
    show_version(lib);
    show_desc(*image->desc);
    show_catalog(standin::open_module(h, lib));
    return exit_status::success;
}

}  // namespace fxhost
