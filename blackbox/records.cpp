/*
 * Asks the executor for the library's records, one case at a time, and judges them on a copy of
 * its image. The order of a run matters: two version records before binding, the binding itself,
 * the snapshot, then one group of checks after another. Earlier steps leave what later ones need:
 * the binding gives the block's address, the snapshot the bytes behind it, and the descriptor
 * check the dispatch address that the catalogue and vector checks call. Addresses here belong to
 * the process that loaded the library, so they are looked up in the copy or handed back to the
 * executor, not dereferenced.
 */
#include "blackbox/records.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "host/calls/conversions.hpp"

namespace blackbox {

using standin::hex_number;
using standin::quote;

// The offset is compared with the range's size before it is subtracted from it, so the unsigned
// arithmetic cannot wrap. In a 16-byte range at 0x1000, address 0x100C with n = 4 fits (4 <= 16 -
// 12) and n = 5 does not. Bytes that run from one range into the next are refused even when the
// two ranges touch.
bool image_copy::holds(std::uint64_t address, std::size_t n) const {
    return std::any_of(ranges_.begin(), ranges_.end(), [&](const memory_range& r) {
        return address >= r.address && address - r.address <= r.data.size() &&
               n <= r.data.size() - (address - r.address);
    });
}

// Takes the first range that covers the whole read, by the same bounds as holds(). On false, out
// is left untouched.
bool image_copy::read(std::uint64_t address, std::size_t n, void* out) const {
    for (const auto& r : ranges_) {
        if (address < r.address || address - r.address > r.data.size() ||
            n > r.data.size() - (address - r.address))
            continue;
        // An empty range may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (n) std::memcpy(out, r.data.data() + (address - r.address), n);
        return true;
    }
    return false;
}

// The function keeps a pointer to this copy, not the bytes: the image_copy must outlive it and
// stay where it is.
standin::read_fn image_copy::reader() const {
    return
        [this](std::uint64_t address, std::size_t n, void* out) { return read(address, n, out); };
}

namespace {

// A fixed-width text field: the text, then zero bytes to the end.
bool is_text_field(const char* field, std::size_t width, std::string_view text) {
    // The text must be shorter than the field, so at least one zero byte has to follow it: in a
    // width of 8, a text of 7 can pass and one of 8 cannot.
    return text.size() < width && std::memcmp(field, text.data(), text.size()) == 0 &&
           std::all_of(field + text.size(), field + width, [](char c) { return c == 0; });
}

// Turns a rule report into single checks, so that the group's tally counts the rules that held as
// well as those broken. With 10 checked and 2 broken, i runs from 2 to 9 for eight passes, and two
// failures follow with their texts.
void count(group_checks& g, const standin::rule_report& r) {
    for (int i = static_cast<int>(r.broken.size()); i < r.checked; ++i) g.expect(true, "");
    for (const auto& what : r.broken) g.expect(false, what);
}

// strnlen, because a name that came from the library may fill its field with no zero byte at the
// end.
std::string entry_name(const fx::func_entry& e) { return {e.name, strnlen(e.name, sizeof e.name)}; }

// The library, bound, as the records checks see it.
class records_run {
public:
    // Both references are kept, so the executor and the report function must outlive the run.
    records_run(executor& exec, const report_fn& report) : exec_(exec), report_(report) {}

    records_outcome run(const std::string& file_stem);

private:
    observation ask(const call_case& c) {
        // An entry that cannot be called is the records' finding, not the end.
        return c.what == action::entry ? exec_.run(c) : performed(exec_, c);
    }
    // target(a0, 0) inside the library on poisoned registers; null when it
    // could not be called.
    std::optional<observation> call(std::uint64_t target, std::uint64_t a0) {
        // A call that was not performed becomes nullopt here, which keeps it apart from one that
        // returned 0.
        observation o = ask({.what = action::entry, .target = target, .a0 = a0});
        if (!o.done) return std::nullopt;
        return o;
    }
    // Needs desc_ to be set: callers test it first. The request is widened without its sign, so -1
    // arrives as 0xFFFFFFFF with the upper half zero. The result is 0 both for a null answer and
    // for a call that could not be made; in the second case block keeps what it held.
    std::uint64_t dispatch(std::int32_t request, bytes* block = nullptr) {
        const auto o = call(desc_->dispatch_address, static_cast<std::uint32_t>(request));
        if (!o) return 0;
        if (block) *block = o->block;
        return o->status;
    }

    void check_image(group_checks& g);
    void check_version(group_checks& g, const observation& unbound, const observation& again);
    void check_desc(group_checks& g, const std::string& file_stem);
    void check_catalog(group_checks& g, const library_catalogue* m);
    void check_vector(group_checks& g, const library_catalogue* m);

    // The descriptor as copied, with the addresses the checks call.
    struct desc_seen {
        // A local copy: its pointers still hold the library's addresses.
        fx::module_desc desc;
        std::uint64_t address, dispatch_address, single_address, extended_address;
    };

    executor& exec_;
    const report_fn& report_;
    // Filled once, after the binding. What the library writes to its own memory later does not
    // show in it.
    image_copy image_;
    // What mcn_main returned; 0 when that was null.
    std::uint64_t image_address_ = 0;
    // Empty when the address is null or the block does not lie whole inside the copy.
    std::optional<fx::image_info> info_;
    // Set by check_desc once the descriptor has been read from the copy. While it is empty, the
    // catalogue and vector checks make no calls.
    std::optional<desc_seen> desc_;
};

template <class F>
std::uint64_t address_of(F f) {
    // Makes a plain number of a data or function pointer found in a record, for a lookup in the
    // copy or a call through the executor.
    return reinterpret_cast<std::uint64_t>(f);
}

void records_run::check_image(group_checks& g) {
    // A failed expect ends the check here, since the rules below need a block to look at.
    if (!g.expect(image_address_ != 0, "mcn_main returned null")) return;
    if (!g.expect(info_.has_value(), "mcn_main returned an address outside the library")) return;
    // The rules get the local copy of the block together with the address it had in the library,
    // and follow its pointers through the copy's reader.
    count(g, standin::judge_rules_at(fx::rules::image_rules, &*info_, image_address_,
                                     image_.reader()));
}

void records_run::check_version(group_checks& g, const observation& unbound,
                                const observation& again) {
    // Longer than the record, so that a write past its end shows.
    constexpr std::size_t spare = 64;
    // The fill for the result's buffer: a byte of the spare tail that no longer holds it has been
    // written to.
    constexpr std::uint8_t unwritten = 0xCC;
    constexpr auto size = static_cast<std::int64_t>(sizeof(fx::version_record) + spare);
    // Asks for 208 + 64 = 272 bytes, so that the record and the tail behind it come back together.
    const observation o = ask({.what = action::version,
                               .result = {.capacity = size, .fill = unwritten},
                               .way = call_way::poisoned});
    g.expect(o.status == 0, "zqvercn1 returned " + std::to_string(o.status) + ", not 0");
    // The iterators and the memcpy below count on the full size; a shorter answer would be read
    // past its end.
    if (!g.expect(std::ssize(o.data) == size, "the record came back cut")) return;
    g.expect(std::all_of(o.data.begin() + sizeof(fx::version_record), o.data.end(),
                         [](std::uint8_t b) { return b == unwritten; }),
             "zqvercn1 wrote past the record's 208 bytes");
    fx::version_data v;
    std::memcpy(&v, o.data.data(), sizeof v);
    count(g, standin::judge_version_rules_at(v, image_.reader()));
    // The same capacity as the two calls made before binding, so that the byte vectors can be
    // compared whole, their lengths included.
    const observation bound = ask({.what = action::version,
                                   .result = {.capacity = sizeof(fx::version_record)},
                                   .way = call_way::poisoned});
    g.expect(unbound.status == 0,
             "zqvercn1 returned " + std::to_string(unbound.status) + " before binding, not 0");
    g.expect(unbound.data == again.data, "the record differs from one call to the next");
    g.expect(unbound.data == bound.data, "the record differs before and after binding");
    // Without a block there is nothing to compare with, and check_image has already reported that.
    if (!info_) return;
    g.expect(std::memcmp(o.data.data(), &info_->version, sizeof(fx::version_data)) == 0,
             "the copy differs from the block's version data");
}

// The module name must be the file's, lower case, blank-filled to 8.
void records_run::check_desc(group_checks& g, const std::string& file_stem) {
    // 0 stands for a missing block as well as for a null descriptor pointer; one message covers
    // both.
    const std::uint64_t at = info_ ? address_of(info_->desc) : 0;
    if (!g.expect(at != 0, "no descriptor")) return;
    const auto d = image_.get<fx::module_desc>(at);
    if (!g.expect(d.has_value(), "the descriptor lies outside the library")) return;
    // Kept before the rules are judged, so that a descriptor that breaks one of them still lets
    // the later checks run.
    desc_ = desc_seen{*d, at, address_of(d->dispatch), address_of(d->matherr_single),
                      address_of(d->matherr_extended)};
    count(g, standin::judge_rules_at(fx::rules::desc_rules, &*d, at, image_.reader()));
    std::string stem = file_stem;
    // Lowers A to Z by hand, so that the result does not depend on the locale.
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    // The whole name: one longer than the field cannot be the module's.
    std::string name(8, ' ');
    // The stem FXHSUM gives "fxhsum" and two blanks, while fxdigest fills the field. A ninth
    // character would be dropped here and the first eight could still match, hence the separate
    // test of the stem's size.
    name.replace(0, std::min<std::size_t>(stem.size(), 8), stem.substr(0, 8));
    g.expect(stem.size() <= 8 && std::memcmp(d->module_name, name.data(), 8) == 0,
             "module_name is " + quote({d->module_name, 8}) + ", the file's name is " +
                 quote(stem) +
                 ": a library must keep its file name, which its records name (rename it back)");
    // A null handler fails without being called. The cast compares the low 32 bits of the status,
    // so whatever stands above them does not count.
    const auto handler_gives_1 = [&](std::uint64_t f) {
        if (!f) return false;
        const auto o = call(f, 0);
        return o && static_cast<int>(o->status) == 1;
    };
    g.expect(handler_gives_1(desc_->single_address),
             "the single-precision handler does not return 1");
    g.expect(handler_gives_1(desc_->extended_address),
             "the extended-precision handler does not return 1");
}

// Strips the trailing blanks before comparing. For a name of blanks alone, find_last_not_of gives
// npos, npos + 1 wraps to 0 and the name becomes empty.
const library_catalogue* find_module(const fx::module_desc& d) {
    std::string_view name(d.module_name, sizeof d.module_name);
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    for (const auto& m : catalogues)
        if (m.module == name) return &m;
    return nullptr;
}

void records_run::check_catalog(group_checks& g, const library_catalogue* m) {
    if (!g.expect(m != nullptr, "not one of the known modules (fxhsum, fxdigest)")) return;
    // Without a descriptor or a dispatcher there is nothing to call.
    if (!desc_ || !desc_->dispatch_address) return;
    for (std::int32_t request : {0, 3, -1})
        g.expect(dispatch(request) == 0,
                 "request " + std::to_string(request) + " does not answer null");
    bytes block;
    // Both answers are kept: the address returned, and the bytes of the host's block if one came
    // back.
    const std::uint64_t at = dispatch(fx::request_catalog, &block);
    // The record is the host's block the dispatcher filled, or lies in the
    // library.
    std::optional<fx::catalog_record> c;
    if (block.size() >= sizeof(fx::catalog_record)) {
        c.emplace();
        std::memcpy(&*c, block.data(), sizeof *c);
    } else if (at) {
        // Stays empty when the address lies outside the copy, which the next check reports.
        c = image_.get<fx::catalog_record>(at);
    }
    if (!g.expect(c && c->entries, "no catalogue for request 1")) return;
    // From here on this local hides the helper count().
    const auto count = static_cast<int>(m->functions.size());
    // A wrong count ends the check, because the loop pairs the library's entries with the expected
    // ones by position.
    if (!g.expect(c->count == count,
                  "count " + std::to_string(c->count) + ", expected " + std::to_string(count)))
        return;
    for (int k = 0; k < count; ++k) {
        const std::string at_entry = "entry " + std::to_string(k + 1) + " ";
        // Entries lie 40 bytes apart: for k = 2 the read starts 80 bytes after the first.
        const auto e =
            image_.get<fx::func_entry>(address_of(c->entries) + static_cast<std::uint64_t>(k) * 40);
        // An entry that cannot be read is reported, and the loop goes on to the next.
        if (!g.expect(e.has_value(), at_entry + "lies outside the library")) continue;
        const fx::func_entry& x = m->functions[static_cast<std::size_t>(k)];
        g.expect(
            is_text_field(e->name, sizeof e->name, entry_name(x)),
            at_entry + "is named " + quote(entry_name(*e)) + ", expected " + quote(entry_name(x)));
        g.expect(e->min_args == x.min_args && e->max_args == x.max_args,
                 at_entry + "takes " + std::to_string(e->min_args) + " to " +
                     std::to_string(e->max_args) + " arguments");
        g.expect(e->arg_types == x.arg_types, at_entry + "arg_types " + hex_number(e->arg_types));
        g.expect(e->attr1 == fx::entry_attr1 &&
                     std::memcmp(e->attr2, fx::entry_attr2, sizeof fx::entry_attr2) == 0,
                 at_entry + "attributes");
    }
}

void records_run::check_vector(group_checks& g, const library_catalogue* m) {
    if (!m || !desc_ || !desc_->dispatch_address) return;
    bytes block;
    const std::uint64_t at = dispatch(fx::request_impl_vector, &block);
    if (!g.expect(at != 0, "no vector for request 2")) return;
    const std::size_t n = m->functions.size();
    // The vector has n + 1 slots of 8 bytes, the functions' slots starting at 1. Three functions
    // need 32 bytes, with their slots at offsets 8, 16 and 24; slot 0 is not judged.
    if (block.size() < (n + 1) * 8) {
        // Not the host's block: the library's own, in the copy.
        block.resize((n + 1) * 8);
        if (!g.expect(image_.read(at, block.size(), block.data()),
                      "the vector lies neither in the host's block nor in the library"))
            return;
    }
    std::set<std::uint64_t> seen;
    for (std::size_t k = 1; k <= n; ++k) {
        std::uint64_t slot = 0;
        std::memcpy(&slot, block.data() + 8 * k, sizeof slot);
        g.expect(slot != 0, "slot " + std::to_string(k) + " is null");
        // insert reports whether the address was new, so the later of two equal slots is the one
        // named.
        g.expect(seen.insert(slot).second, "slot " + std::to_string(k) + " repeats another");
    }
}

records_outcome records_run::run(const std::string& file_stem) {
    // The version record is the same before the library is bound and after.
    const call_case record = {.what = action::version,
                              .result = {.capacity = sizeof(fx::version_record)},
                              .way = call_way::poisoned};
    // These two calls must come before the bind case; afterwards there would be no unbound record
    // to compare.
    const observation unbound = ask(record);
    const observation again = ask(record);
    const observation binding = ask({.what = action::bind, .way = call_way::poisoned});
    // For a bind case the status carries the address mcn_main returned.
    image_address_ = binding.status;
    // Taken after the binding, so that what mcn_main wrote into the library is in the copy.
    image_ = image_copy(ask({.what = action::snapshot}).memory);
    info_ = image_address_ ? image_.get<fx::image_info>(image_address_) : std::nullopt;

    group_checks image("identification block");
    image.expect(binding.kept(),
                 "mcn_main did not give back every callee-saved register and rsp (bits " +
                     hex_number(binding.clobbered, 16) + ")");
    check_image(image);
    report_(image);
    group_checks version("version record");
    check_version(version, unbound, again);
    report_(version);
    group_checks desc("module descriptor");
    check_desc(desc, file_stem);
    report_(desc);
    // Null when there is no descriptor or its name is unknown; check_catalog reports that and
    // check_vector then does nothing.
    const library_catalogue* m = desc_ ? find_module(desc_->desc) : nullptr;
    group_checks catalog("catalogue");
    check_catalog(catalog, m);
    report_(catalog);
    group_checks vector("implementation vector");
    check_vector(vector, m);
    report_(vector);
    // A broken block, version record or descriptor rule does not by itself clear callable: it
    // rests on a known module and on the last two groups.
    return {m, m && catalog.ok() && vector.ok()};
}

}  // namespace

records_outcome check_records(executor& exec, const std::string& file_stem,
                              const report_fn& report) {
    // The run lives only for this call; the module pointer returned points into catalogues, not
    // into the run.
    records_run r(exec, report);
    return r.run(file_stem);
}

}  // namespace blackbox
