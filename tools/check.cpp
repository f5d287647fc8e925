// Each check is one comparison with a value fixed in this file or in
// known_answers.cpp; the library under test never supplies an expected value.

#include "tools/check.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include "host/host.hpp"
#include "tools/format.hpp"
#include "tools/known_answers.hpp"

namespace fxtool {

namespace {

struct tally {
    int passed = 0;
    int failed = 0;
};

// One group of checks, reported on one line.
class group_checks {
public:
    explicit group_checks(std::string title) : title_(std::move(title)) {}

    bool expect(bool ok, const std::string& what) {
        if (ok)
            ++passed_;
        else
            failures_.push_back(what);
        return ok;
    }
    bool ok() const { return failures_.empty(); }

    void report(tally& t) const {
        t.passed += passed_;
        t.failed += static_cast<int>(failures_.size());
        const int total = passed_ + static_cast<int>(failures_.size());
        if (ok()) {
            std::printf("  ok    %s (%s)\n", title_.c_str(),
                        plural(total, "check", "checks").c_str());
            return;
        }
        // The first few failures say enough to start looking.
        constexpr std::size_t shown = 3;
        std::string what;
        for (std::size_t i = 0; i < failures_.size() && i < shown; ++i)
            what += (i ? "; " : "") + failures_[i];
        if (failures_.size() > shown)
            what += "; and " + std::to_string(failures_.size() - shown) + " more";
        std::printf("  FAIL  %s (%zu of %d failed): %s\n", title_.c_str(), failures_.size(), total,
                    what.c_str());
    }

private:
    std::string title_;
    int passed_ = 0;
    std::vector<std::string> failures_;
};

// What the catalogue of each library must hold.
struct expected_entry {
    const char* name;
    std::uint16_t min_args;
    std::uint16_t max_args;
    std::uint32_t arg_types;
};

struct expected_module {
    std::string_view name;  // as in the descriptor, blanks dropped
    std::vector<expected_entry> entries;
};

const expected_module known_modules[] = {
    {"fxhsum", {{"MD5", 1, 1, 0x02}}},
    {"fxdigest",
     {{"SHA256", 1, 1, 0x02}, {"SHA256HEX", 1, 2, 0x0A}, {"SHA256HMACHEX", 2, 3, 0x52}}},
};

constexpr std::uint8_t result_fill = 0xEE;  // fxhost::result's default

std::string shown_bytes(std::string_view b) {
    const bool text = std::all_of(b.begin(), b.end(), [](char c) { return printable(c); });
    std::string s =
        text ? quote(b)
             : fxhost::to_hex({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
    return s.size() > 70 ? s.substr(0, 67) + "..." : s;
}

std::string field_text(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

// A fixed-width text field: the text, then zero bytes to the end.
bool is_text_field(const char* field, std::size_t width, std::string_view text) {
    return text.size() < width && std::memcmp(field, text.data(), text.size()) == 0 &&
           all_zero(field + text.size(), width - text.size());
}

void check_image(group_checks& g, const fx::image_info* im) {
    if (!g.expect(im != nullptr, "mcn_main returned null")) return;
    g.expect(is_text_field(im->marker, sizeof im->marker, "QEL_Image_Information="),
             "marker is " + quote(field_text(im->marker, sizeof im->marker)));
    g.expect(im->magic == 0xB0BDEBED, "magic is " + hex_number(im->magic, 8));
    g.expect(im->layout_version == 8, "the word at 0x1C is " + std::to_string(im->layout_version));
    g.expect(strnlen(im->release_short, sizeof im->release_short) == 4, "release_short not 4 long");
    g.expect(strnlen(im->release_id, sizeof im->release_id) == 16, "release_id not 16 long");
    g.expect(strnlen(im->build_date, sizeof im->build_date) == 11, "build_date not 11 long");
    g.expect(all_zero(im->reserved_46, sizeof im->reserved_46), "bytes 0x46 to 0x57 not zero");
    g.expect(im->desc_ref == &im->desc, "the address at 0x58 is not that of 0x70");
    g.expect(im->notice && im->notice[0] == ' ', "the notice does not begin with a blank");
    g.expect(is_text_field(im->sequence, sizeof im->sequence, "001"), "the word at 0x68 not 001");
    g.expect(im->desc != nullptr, "names no module descriptor");
    g.expect(im->reserved_78 == 0, "the word at 0x78 not zero");
}

bool is_blank_filled(const char* text, std::string_view label, std::size_t length) {
    if (!text || std::strlen(text) != length || std::strncmp(text, label.data(), label.size()))
        return false;
    return std::all_of(text + label.size(), text + length, [](char c) { return c == ' '; });
}

void check_version(group_checks& g, const fxhost::library& lib, const fx::image_info* im) {
    // Longer than the record, so that a write past its end shows.
    constexpr std::size_t spare = 64;
    constexpr std::uint8_t unwritten = 0xCC;
    std::vector<std::uint8_t> record(sizeof(fx::version_record) + spare, unwritten);
    lib.zqvercn1()(reinterpret_cast<fx::version_record*>(record.data()));
    g.expect(std::all_of(record.begin() + sizeof(fx::version_record), record.end(),
                         [](std::uint8_t b) { return b == unwritten; }),
             "zqvercn1 wrote past the record's 208 bytes");
    if (!im) return;
    g.expect(std::memcmp(record.data(), &im->version, sizeof(fx::version_data)) == 0,
             "the copy differs from the block's version data");
    fx::version_data v;
    std::memcpy(&v, record.data(), sizeof v);
    g.expect(all_zero(v.reserved, sizeof v.reserved), "fields 17 to 25 not zero");
    g.expect(v.build_time != 0, "build time 0");
    const char* texts[] = {v.release_long,      v.branches,       v.unused_text_2,
                           v.revision_label,    v.revision,       v.common_revision_label,
                           v.common_revision,   v.unused_text_8,  v.release_label,
                           v.release_separator, v.unused_text_11, v.revision_2,
                           v.machine,           v.build_time_text};
    g.expect(std::none_of(std::begin(texts), std::end(texts), [](const char* t) { return !t; }),
             "a text field is null");
    g.expect(v.release_long && std::strlen(v.release_long) == 18, "release identifier not 18 long");
    g.expect(v.release_separator && std::strcmp(v.release_separator, "::") == 0,
             "field 10 is not two colons");
    g.expect(is_blank_filled(v.hotfix, "QEL_VERSION_HOTFIX_NUMBER=", 65), "the hotfix field");
    g.expect(is_blank_filled(v.description, "VERCON_IMAGE_DESCRIPTION=", 65),
             "the image-description field");
    g.expect(v.build_time_text && std::strlen(v.build_time_text) == 28,
             "build time text not 28 long");
}

// The module name must be the file's, lower case, blank-filled to 8.
void check_desc(group_checks& g, const fx::module_desc* d, const std::string& path) {
    if (!g.expect(d != nullptr, "no descriptor")) return;
    std::string stem = std::filesystem::path(path).stem().string();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    // The whole name: one longer than the field cannot be the module's.
    std::string name(8, ' ');
    name.replace(0, std::min<std::size_t>(stem.size(), 8), stem.substr(0, 8));
    g.expect(
        stem.size() <= 8 && std::memcmp(d->module_name, name.data(), 8) == 0,
        "module_name is " + quote({d->module_name, 8}) + ", the file's name is " + quote(stem));
    g.expect(d->reserved_00 == 0 && d->reserved_14 == 0 && d->reserved_4c == 0,
             "a reserved field not zero");
    g.expect(d->entry_mask == 0xFFFF, "the word at 0x02 is " + hex_number(d->entry_mask, 4));
    g.expect(d->work_area_size == 1024 && d->work_area_limit == 1024, "work area not 1024, 1024");
    g.expect(d->dispatch != nullptr, "no dispatcher");
    g.expect(d->interface_level == 1, "the word at 0x20 not 1");
    g.expect(d->interface_code == 9683, "the word at 0x24 not 9683");
    g.expect(d->option_bits == 15, "the word at 0x2C not 15");
    g.expect(d->matherr_count == 3, "math-error count not 3");
    g.expect(d->matherr_double != nullptr, "no double-precision math-error handler");
    g.expect(d->matherr_single && d->matherr_single(nullptr) == 1,
             "the single-precision handler does not return 1");
    g.expect(d->matherr_extended && d->matherr_extended(nullptr) == 1,
             "the extended-precision handler does not return 1");
}

const expected_module* find_module(const fx::module_desc* d) {
    if (!d) return nullptr;
    std::string_view name(d->module_name, sizeof d->module_name);
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    for (const auto& m : known_modules)
        if (m.name == name) return &m;
    return nullptr;
}

void check_catalog(group_checks& g, const fx::module_desc* d, const expected_module* m) {
    if (!g.expect(m != nullptr, "not one of the known modules (fxhsum, fxdigest)")) return;
    if (!d || !d->dispatch) return;
    for (std::int32_t request : {0, 3, -1})
        g.expect(d->dispatch(request) == nullptr,
                 "request " + std::to_string(request) + " does not answer null");
    const auto* c = static_cast<const fx::catalog_record*>(d->dispatch(fx::request_catalog));
    if (!g.expect(c && c->entries, "no catalogue for request 1")) return;
    const auto count = static_cast<int>(m->entries.size());
    if (!g.expect(c->count == count,
                  "count " + std::to_string(c->count) + ", expected " + std::to_string(count)))
        return;
    constexpr std::uint8_t attr2[] = {0x0A, 0x00, 0x20, 0x08};
    for (int k = 0; k < count; ++k) {
        const fx::func_entry& e = c->entries[k];
        const expected_entry& x = m->entries[static_cast<std::size_t>(k)];
        const std::string at = "entry " + std::to_string(k + 1) + " ";
        g.expect(is_text_field(e.name, sizeof e.name, x.name),
                 at + "is named " + quote(entry_name(e)) + ", expected " + quote(x.name));
        g.expect(e.min_args == x.min_args && e.max_args == x.max_args,
                 at + "takes " + std::to_string(e.min_args) + " to " + std::to_string(e.max_args) +
                     " arguments");
        g.expect(e.arg_types == x.arg_types, at + "arg_types " + hex_number(e.arg_types));
        g.expect(e.attr1 == 0x42 && std::memcmp(e.attr2, attr2, sizeof attr2) == 0,
                 at + "attributes");
    }
}

void check_vector(group_checks& g, const fx::module_desc* d, const expected_module* m) {
    if (!m || !d || !d->dispatch) return;
    const auto* v = static_cast<fx::func_impl const*>(d->dispatch(fx::request_impl_vector));
    if (!g.expect(v != nullptr, "no vector for request 2")) return;
    std::set<fx::func_impl> seen;
    for (std::size_t k = 1; k <= m->entries.size(); ++k) {
        g.expect(v[k] != nullptr, "slot " + std::to_string(k) + " is null");
        g.expect(seen.insert(v[k]).second, "slot " + std::to_string(k) + " repeats another");
    }
}

// A stand-in host with nothing broken and nothing recorded.
void reset(fxhost::host& h) {
    h.ext.fail_at = fxhost::ext_step::none;
    h.ext.fail_status = 0x0BAD;
    h.ext.create_leaves_object = false;
    h.ext.final_length_override = 0;
    h.ext.fail_on_load_number = 0;
    h.ext.reset_counters();
    h.clear_recordings();
    h.fail_allocations = false;
}

fxhost::args make_args(const std::vector<known::arg>& list) {
    fxhost::args a;
    for (const auto& x : list) {
        switch (x.how) {
            case known::arg::kind::character:
                a.text(x.bytes);
                break;
            case known::arg::kind::number:
                a.number(x.number);
                break;
            case known::arg::kind::missing:
                a.missing();
                break;
            case known::arg::kind::null_number:
                a.null_number();
                break;
        }
    }
    return a;
}

std::string bytes_text(const std::vector<std::uint8_t>& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

void run_case(group_checks& g, fxhost::host& h, const fxhost::module_view& v,
              const known::call_case& c) {
    const int k = v.find(c.function);
    if (!g.expect(k != 0, c.label + ": no function " + c.function)) return;
    reset(h);
    fxhost::args a = make_args(c.args);
    fxhost::result r(c.capacity, c.fixed ? c.capacity : 0);
    const fx::status s = v.impl(k)(a.get(), r.get());
    const std::string at = c.function + " " + c.label + ": ";
    if (!g.expect(s == c.status,
                  at + "status " + hex_number(s, 8) + ", expected " + hex_number(c.status, 8)))
        return;
    g.expect(h.ext.balanced(), at + "the extension is not balanced");
    if (c.status != fx::status_ok) {
        g.expect(r.buf().length == (c.fixed ? c.capacity : 0), at + "the result's length changed");
        return;
    }
    const auto n = static_cast<std::int64_t>(c.result.size());
    const auto got = r.bytes(c.capacity);
    g.expect(
        r.buf().length == n && bytes_text(r.bytes()) == c.result,
        at + "gave " + shown_bytes(bytes_text(r.bytes())) + ", expected " + shown_bytes(c.result));
    g.expect(std::all_of(got.begin() + std::min<std::int64_t>(n, std::ssize(got)), got.end(),
                         [](std::uint8_t b) { return b == result_fill; }),
             at + "wrote past its result");
}

// What a function must do when the digest extension or the result fails.
struct fault {
    const char* label;
    fxhost::ext_step step = fxhost::ext_step::none;
    fx::status ext_status = 0x0BAD;
    bool leaves_object = false;
    std::uint64_t final_length = 0;
    int on_load = 0;  // 0: every load
    bool fail_grow = false;
    // SHA256's host message (without its "%1z"), or null for none.
    const char* message = nullptr;
};

std::vector<fault> faults_for(const std::string& function) {
    using fxhost::ext_step;
    if (function == "SHA256")
        return {
            {"extension refused", ext_step::load},
            {"digest object refused", ext_step::create, 0x0BAD, false, 0, 0, false,
             "SHA256 not available. QEL/SECURE not installed?"},
            {"digest object refused, one left", ext_step::create, 0x0BAD, true, 0, 0, false,
             "SHA256 not available. QEL/SECURE not installed?"},
            {"update failing with 7", ext_step::update, 7, false, 0, 0, false,
             "Digest update failed: 7"},
            {"final failing with -2", ext_step::final, 0xFFFFFFFE, false, 0, 0, false,
             "Digest finalization failed: -2"},
            {"final reporting 31 bytes", ext_step::none, 0x0BAD, false, 31, 0, false,
             "Digest finalization failed: -1"},
        };
    std::vector<fault> f = {
        {"extension refused", ext_step::load},
        {"digest object refused", ext_step::create},
        {"digest object refused, one left", ext_step::create, 0x0BAD, true},
        {"update failing", ext_step::update},
        {"final failing", ext_step::final},
        {"final reporting 31 bytes", ext_step::none, 0x0BAD, false, 31},
        {"growth failing", ext_step::none, 0x0BAD, false, 0, 0, true},
    };
    if (function == "SHA256HMACHEX") {
        // A key over 64 bytes is digested first: three uses of the extension.
        f.push_back({"the inner digest failing", ext_step::update, 0x0BAD, false, 0, 2});
        f.push_back({"the outer digest failing", ext_step::final, 0x0BAD, false, 0, 3});
    }
    return f;
}

void run_fault(group_checks& g, fxhost::host& h, const fxhost::module_view& v,
               const std::string& function, const fault& f) {
    const int k = v.find(function);
    if (!g.expect(k != 0, "no function " + function)) return;
    reset(h);
    h.ext.fail_at = f.step;
    h.ext.fail_status = f.ext_status;
    h.ext.create_leaves_object = f.leaves_object;
    h.ext.final_length_override = f.final_length;
    h.ext.fail_on_load_number = f.on_load;
    fxhost::args a;
    a.text(std::string(function == "SHA256HMACHEX" ? 100 : 1, 'k'));
    if (function == "SHA256HMACHEX") a.text("message");
    fxhost::result r(1024, 0);
    r.fail_grow = f.fail_grow;
    const fx::result_buf before = r.buf();
    const fx::status s = v.impl(k)(a.get(), r.get());

    const std::string at = std::string(f.label) + ": ";
    const fx::status expected = f.fail_grow            ? fx::status_grow_failed
                                : function == "SHA256" ? fx::status_digest_failed
                                                       : fx::status_invalid_input;
    g.expect(s == expected,
             at + "status " + hex_number(s, 8) + ", expected " + hex_number(expected, 8));
    g.expect(h.ext.balanced(), at + "the extension is not balanced");
    g.expect(h.ext.bad_calls == 0 && h.ext.bad_loads == 0, at + "the extension was called wrongly");
    g.expect(r.buf().length == before.length, at + "the result's length changed");
    if (f.fail_grow) {
        g.expect(r.buf().data == nullptr, at + "the result's data is not null");
    } else {
        const auto b = r.bytes(before.capacity);
        g.expect(
            r.buf().data == before.data && r.buf().reserved == before.reserved &&
                std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == result_fill; }),
            at + "the result was touched");
    }
    const auto messages = h.messages();
    if (f.message) {
        g.expect(messages.size() == 1 && messages[0].text() == f.message,
                 at + "no message " + quote(f.message));
    } else {
        g.expect(messages.empty(), at + "a host message");
    }
    const auto calls = h.service_calls();
    const bool unavailable = function == "SHA256" && f.step == fxhost::ext_step::load;
    if (unavailable) {
        g.expect(calls.size() == 1 && calls[0].group == 39 && calls[0].slot == 70 &&
                     calls[0].args[0] == 740 && calls[0].args[1] == 274,
                 at + "no extension-unavailable error (740, 274)");
    } else {
        g.expect(calls.empty(), at + "a host service call");
    }
}

void check_library(const std::string& name, tally& t) {
    std::printf("%s\n", name.c_str());
    group_checks load("library and its exports");
    std::optional<fxhost::library> loaded;
    try {
        loaded.emplace(fxhost::library::load(name));
    } catch (const fxhost::load_error& e) {
        // Not a library, or one without both exports.
        load.expect(false, e.what());
        load.report(t);
        return;
    }
    const fxhost::library& lib = *loaded;
    load.expect(true, "mcn_main and zqvercn1");
    std::printf("  file  %s\n", lib.path().c_str());
    load.report(t);

    fxhost::host h;
    const fx::image_info* im = h.bind(lib);
    group_checks image("identification block");
    check_image(image, im);
    image.report(t);
    group_checks version("version record");
    check_version(version, lib, im);
    version.report(t);
    const fx::module_desc* d = im ? im->desc : nullptr;
    group_checks desc("module descriptor");
    check_desc(desc, d, lib.path());
    desc.report(t);
    const expected_module* m = find_module(d);
    group_checks catalog("catalogue");
    check_catalog(catalog, d, m);
    catalog.report(t);
    group_checks vector("implementation vector");
    check_vector(vector, d, m);
    vector.report(t);
    if (!m || !catalog.ok() || !vector.ok()) return;  // nothing more can be called safely

    const fxhost::module_view v = fxhost::open_module(h, lib);
    std::vector<std::string> functions;
    for (const auto& e : m->entries) functions.emplace_back(e.name);
    for (const auto& group : known::groups_for(functions)) {
        group_checks g(group.title);
        for (const auto& c : group.cases) run_case(g, h, v, c);
        g.report(t);
    }
    for (const auto& f : functions) {
        const auto faults = f == "MD5" ? std::vector<fault>{} : faults_for(f);
        if (faults.empty()) continue;
        group_checks g(f + ": failures of the digest extension and of growth");
        for (const auto& x : faults) run_fault(g, h, v, f, x);
        g.report(t);
    }
}

}  // namespace

bool run_check(const std::vector<std::string>& libs) {
    tally t;
    for (const auto& name : libs) {
        try {
            check_library(name, t);
        } catch (const std::exception& e) {
            // The stand-in host gave up (a dispatcher answering null, say):
            // one failure, and the other libraries are still checked.
            std::printf("  FAIL  %s\n", e.what());
            ++t.failed;
        }
    }
    std::printf("%d passed, %d failed\n", t.passed, t.failed);
    return t.failed == 0;
}

}  // namespace fxtool
