/*
 * Judges the records a loaded library exposes (image, version, descriptor, catalogue and vector)
 * and books each finding in the caller's group_checks. Calls into the library go through
 * call_poisoned, which also tallies the calls that did not keep their side. find_module picks the
 * expected module by the descriptor's name, and check_catalog and check_vector compare the
 * library's answers with it. A null pointer or a wrong count stops a check before anything behind
 * it is read.
 */
#include "tools/fxhost/check/records.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "blackbox/trampolines.hpp"
#include "host/calls/records_conform.hpp"
#include "host/loader/utf8.hpp"
#include "tools/fxhost/format.hpp"

namespace fxtool {

namespace {

// A fixed-width text field: the text, then zero bytes to the end.
bool is_text_field(const char* field, std::size_t width, std::string_view text) {
    // The size test comes first: it keeps both reads inside the field and demands at least one
    // closing zero, so a field of 8 holds at most 7 characters.
    return text.size() < width && std::memcmp(field, text.data(), text.size()) == 0 &&
           all_zero(field + text.size(), width - text.size());
}

// The texts a record points at are read only inside the library.
fxhost::readable_fn inside(const fxhost::library& lib) {
    // The lambda holds lib by reference, so the returned function must not outlive it.
    return [&lib](const void* p, std::size_t n) { return lib.holds(p, n); };
}

// Turns a rule report into single expectations: with 5 rules checked and 2 broken, it books three
// passes and then two failures with their texts.
void count(group_checks& g, const fxhost::rule_report& r) {
    for (int i = static_cast<int>(r.broken.size()); i < r.checked; ++i) g.expect(true, "");
    for (const auto& what : r.broken) g.expect(false, what);
}

constinit poisoned_calls calls_so_far{};

std::uint64_t word(const void* p) { return reinterpret_cast<std::uint64_t>(p); }

// The request is widened without its sign: -1 reaches the library as 0xFFFFFFFF with the upper
// half of the argument zero.
void* dispatch(const fx::module_desc& d, std::int32_t request) {
    return reinterpret_cast<void*>(call_poisoned(reinterpret_cast<const void*>(d.dispatch),
                                                 static_cast<std::uint32_t>(request), 0));
}

}  // namespace

// The result is handed back even when the call was not kept; the breach shows only in the tally,
// which runs over the whole process and is not reset here.
std::uint64_t call_poisoned(const void* entry, std::uint64_t a0, std::uint64_t a1) {
    const fxbb::poisoned_outcome o = fxbb::poisoned_call(entry, a0, a1);
    ++calls_so_far.made;
    if (!o.kept()) ++calls_so_far.broken;
    return o.result;
}

poisoned_calls poisoned_calls_made() { return calls_so_far; }

void check_image(group_checks& g, const fxhost::library& lib, const fx::image_info* im) {
    if (!g.expect(im != nullptr, "mcn_main returned null")) return;
    count(g, fxhost::judge_image_rules(*im, inside(lib)));
}

void check_version(group_checks& g, const fxhost::library& lib, const fx::image_info* im) {
    // Longer than the record, so that a write past its end shows.
    constexpr std::size_t spare = 64;
    constexpr std::uint8_t unwritten = 0xCC;
    std::vector<std::uint8_t> record(sizeof(fx::version_record) + spare, unwritten);
    const std::uint64_t rc =
        call_poisoned(reinterpret_cast<const void*>(lib.zqvercn1()), word(record.data()), 0);
    // A nonzero result does not end the check: the record is still judged, and bytes the library
    // left alone then read as 0xCC.
    g.expect(rc == 0, "zqvercn1 returned " + std::to_string(rc) + ", not 0");
    g.expect(std::all_of(record.begin() + sizeof(fx::version_record), record.end(),
                         [](std::uint8_t b) { return b == unwritten; }),
             "zqvercn1 wrote past the record's 208 bytes");
    fx::version_data v;
    std::memcpy(&v, record.data(), sizeof v);
    count(g, fxhost::judge_version_rules(v, inside(lib)));
    // Without an image block there is nothing to compare with, but the copy has been judged on its
    // own by then.
    if (!im) return;
    g.expect(std::memcmp(record.data(), &im->version, sizeof(fx::version_data)) == 0,
             "the copy differs from the block's version data");
}

// The module name must be the file's, lower case, blank-filled to 8.
void check_desc(group_checks& g, const fxhost::library& lib, const fx::module_desc* d) {
    if (!g.expect(d != nullptr, "no descriptor")) return;
    // Must precede every read through d, since the pointer is the library's own claim.
    if (!g.expect(lib.holds(d, sizeof *d), "the descriptor lies outside the library")) return;
    count(g, fxhost::judge_desc_rules(*d, inside(lib)));
    std::string stem = fxhost::utf8_of(fxhost::path_of(lib.path()).stem());
    // Only ASCII letters change, so the bytes of a multi-byte UTF-8 character stay as they are,
    // whatever the locale.
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    // The whole name: one longer than the field cannot be the module's.
    std::string name(8, ' ');
    // Replaces as many blanks as it writes, so name stays 8 long: "fxhsum" takes six and leaves
    // two blanks.
    name.replace(0, std::min<std::size_t>(stem.size(), 8), stem.substr(0, 8));
    g.expect(stem.size() <= 8 && std::memcmp(d->module_name, name.data(), 8) == 0,
             "module_name is " + quote({d->module_name, 8}) + ", the file's name is " +
                 quote(stem) +
                 ": a library must keep its file name, which its records name (rename it back)");
    // A null handler fails without being called, and only the low 32 bits of the result count, as
    // for a function returning int.
    const auto handler_gives_1 = [](fx::matherr_fn f) {
        return f && static_cast<int>(call_poisoned(reinterpret_cast<const void*>(f), 0, 0)) == 1;
    };
    g.expect(handler_gives_1(d->matherr_single), "the single-precision handler does not return 1");
    g.expect(handler_gives_1(d->matherr_extended),
             "the extended-precision handler does not return 1");
}

// Trailing blanks are cut before the comparison. "fxdigest" fills all 8 characters and loses none;
// an all-blank name makes find_last_not_of return npos, which plus 1 is 0, so the name is empty.
// The result points into fxbb::catalogues and is not the caller's to free.
const expected_module* find_module(const fx::module_desc* d) {
    if (!d) return nullptr;
    std::string_view name(d->module_name, sizeof d->module_name);
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    for (const auto& m : fxbb::catalogues)
        if (m.module == name) return &m;
    return nullptr;
}

void check_catalog(group_checks& g, const fx::module_desc* d, const expected_module* m) {
    if (!g.expect(m != nullptr, "not one of the known modules (fxhsum, fxdigest)")) return;
    if (!d || !d->dispatch) return;
    // Neither the catalogue's request nor the vector's, so each must be refused with null.
    for (std::int32_t request : {0, 3, -1})
        g.expect(dispatch(*d, request) == nullptr,
                 "request " + std::to_string(request) + " does not answer null");
    const auto* c = static_cast<const fx::catalog_record*>(dispatch(*d, fx::request_catalog));
    if (!g.expect(c && c->entries, "no catalogue for request 1")) return;
    const auto count = static_cast<int>(m->functions.size());
    // Leaving here on a mismatch keeps the loop below from indexing past the shorter of the two
    // tables.
    if (!g.expect(c->count == count,
                  "count " + std::to_string(c->count) + ", expected " + std::to_string(count)))
        return;
    for (int k = 0; k < count; ++k) {
        const fx::func_entry& e = c->entries[k];
        const fx::func_entry& x = m->functions[static_cast<std::size_t>(k)];
        // Numbered from 1, so that entry N here and slot N in check_vector mean the same function.
        const std::string at = "entry " + std::to_string(k + 1) + " ";
        g.expect(is_text_field(e.name, sizeof e.name, entry_name(x)),
                 at + "is named " + quote(entry_name(e)) + ", expected " + quote(entry_name(x)));
        g.expect(e.min_args == x.min_args && e.max_args == x.max_args,
                 at + "takes " + std::to_string(e.min_args) + " to " + std::to_string(e.max_args) +
                     " arguments");
        g.expect(e.arg_types == x.arg_types, at + "arg_types " + hex_number(e.arg_types));
        g.expect(e.attr1 == fx::entry_attr1 &&
                     std::memcmp(e.attr2, fx::entry_attr2, sizeof fx::entry_attr2) == 0,
                 at + "attributes");
    }
}

void check_vector(group_checks& g, const fx::module_desc* d, const expected_module* m) {
    if (!m || !d || !d->dispatch) return;
    const auto* v = static_cast<fx::func_impl const*>(dispatch(*d, fx::request_impl_vector));
    if (!g.expect(v != nullptr, "no vector for request 2")) return;
    std::set<fx::func_impl> seen;
    // Slots start at 1 and slot 0 is never read: for two functions, v[1] and v[2] are examined.
    for (std::size_t k = 1; k <= m->functions.size(); ++k) {
        g.expect(v[k] != nullptr, "slot " + std::to_string(k) + " is null");
        // insert reports false for an address already in the set, so two functions sharing one
        // implementation fail at the later slot; a second null slot fails here as well.
        g.expect(seen.insert(v[k]).second, "slot " + std::to_string(k) + " repeats another");
    }
}

}  // namespace fxtool
