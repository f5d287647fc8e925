/*
 * Compares the records a loaded library hands out with fixed expectations, and files each mismatch
 * in the caller's group_checks. find_module turns a descriptor's name into its row of
 * known_modules, and check_catalog and check_vector measure the dispatcher's answers against that
 * row. A failed expectation does not stop a check by itself; a function returns early only where
 * later steps would need what is absent or of the wrong size.
 */
#include "tools/check_records.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "tools/format.hpp"

namespace fxtool {

namespace {

// Entries stand in catalogue order, since check_catalog compares by index. Each gives a name, the
// least and most arguments, and the argument types packed three bits to a position, the first
// lowest: 0x52 is 001 010 010 in binary, so positions 1 and 2 hold 2 and position 3 holds 1.
const expected_module known_modules[] = {
    {"fxhsum", {{"MD5", 1, 1, 0x02}}},
    {"fxdigest",
     {{"SHA256", 1, 1, 0x02}, {"SHA256HEX", 1, 2, 0x0A}, {"SHA256HMACHEX", 2, 3, 0x52}}},
};

std::string field_text(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

// A fixed-width text field: the text, then zero bytes to the end.
bool is_text_field(const char* field, std::size_t width, std::string_view text) {
    // The strict size test demands at least one zero after the text and keeps width - text.size()
    // from wrapping. "001" in the eight-byte sequence field needs five zeros behind it; stray
    // bytes after the terminator, which strcmp would miss, fail.
    return text.size() < width && std::memcmp(field, text.data(), text.size()) == 0 &&
           all_zero(field + text.size(), width - text.size());
}

// length counts label and blanks together: at 65, the 26-character hotfix label must be followed
// by 39 blanks. Null is rejected here, so callers need no test of their own.
bool is_blank_filled(const char* text, std::string_view label, std::size_t length) {
    if (!text || std::strlen(text) != length || std::strncmp(text, label.data(), label.size()))
        return false;
    return std::all_of(text + label.size(), text + length, [](char c) { return c == ' '; });
}

}  // namespace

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
    // desc_ref must hold the address of the desc field inside this same block, not the address of
    // the descriptor that desc points to.
    g.expect(im->desc_ref == &im->desc, "the address at 0x58 is not that of 0x70");
    g.expect(im->notice && im->notice[0] == ' ', "the notice does not begin with a blank");
    g.expect(is_text_field(im->sequence, sizeof im->sequence, "001"), "the word at 0x68 not 001");
    g.expect(im->desc != nullptr, "names no module descriptor");
    g.expect(im->reserved_78 == 0, "the word at 0x78 not zero");
}

void check_version(group_checks& g, const fxhost::library& lib, const fx::image_info* im) {
    // Longer than the record, so that a write past its end shows.
    constexpr std::size_t spare = 64;
    // Not zero, so that a stray zero byte written past the end still differs from the fill.
    constexpr std::uint8_t unwritten = 0xCC;
    std::vector<std::uint8_t> record(sizeof(fx::version_record) + spare, unwritten);
    lib.zqvercn1()(reinterpret_cast<fx::version_record*>(record.data()));
    g.expect(std::all_of(record.begin() + sizeof(fx::version_record), record.end(),
                         [](std::uint8_t b) { return b == unwritten; }),
             "zqvercn1 wrote past the record's 208 bytes");
    // The overrun test above needs no block, so it counts even when im is null.
    if (!im) return;
    // Compares the pointers, not the texts behind them: the copy must hold the same addresses as
    // the block.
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
    // hotfix and description are not in the list because is_blank_filled rejects null itself. An
    // empty text passes.
    g.expect(std::none_of(std::begin(texts), std::end(texts), [](const char* t) { return !t; }),
             "a text field is null");
    // Null is tested again because a failed expect only records, and control still reaches this
    // strlen.
    g.expect(v.release_long && std::strlen(v.release_long) == 18, "release identifier not 18 long");
    g.expect(v.release_separator && std::strcmp(v.release_separator, "::") == 0,
             "field 10 is not two colons");
    g.expect(is_blank_filled(v.hotfix, "QEL_VERSION_HOTFIX_NUMBER=", 65), "the hotfix field");
    g.expect(is_blank_filled(v.description, "VERCON_IMAGE_DESCRIPTION=", 65),
             "the image-description field");
    g.expect(v.build_time_text && std::strlen(v.build_time_text) == 28,
             "build time text not 28 long");
}

void check_desc(group_checks& g, const fx::module_desc* d, const std::string& path) {
    if (!g.expect(d != nullptr, "no descriptor")) return;
    std::string stem = std::filesystem::path(path).stem().string();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    // Starting from eight blanks keeps the length at eight, which memcmp below reads: "fxhsum"
    // ends in two blanks, and a longer stem keeps its first eight characters.
    std::string name(8, ' ');
    name.replace(0, std::min<std::size_t>(stem.size(), 8), stem.substr(0, 8));
    g.expect(
        std::memcmp(d->module_name, name.data(), 8) == 0,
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
    // The && keeps a null handler from being called. The double-precision one above is tested for
    // presence only.
    g.expect(d->matherr_single && d->matherr_single(nullptr) == 1,
             "the single-precision handler does not return 1");
    g.expect(d->matherr_extended && d->matherr_extended(nullptr) == 1,
             "the extended-precision handler does not return 1");
}

const expected_module* find_module(const fx::module_desc* d) {
    if (!d) return nullptr;
    std::string_view name(d->module_name, sizeof d->module_name);
    // For "fxhsum" and two blanks the last non-blank is at 5, so six characters stay. A name all
    // blank gives npos, whose + 1 wraps to 0 and leaves an empty name.
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    for (const auto& m : known_modules)
        if (m.name == name) return &m;
    return nullptr;
}

void check_catalog(group_checks& g, const fx::module_desc* d, const expected_module* m) {
    // An unknown module is counted as a failure here; check_vector returns silently for it.
    if (!g.expect(m != nullptr, "not one of the known modules (fxhsum, fxdigest)")) return;
    if (!d || !d->dispatch) return;
    // Values just outside the two requests that have answers, 1 and 2, and a negative one.
    for (std::int32_t request : {0, 3, -1})
        g.expect(d->dispatch(request) == nullptr,
                 "request " + std::to_string(request) + " does not answer null");
    const auto* c = static_cast<const fx::catalog_record*>(d->dispatch(fx::request_catalog));
    if (!g.expect(c && c->entries, "no catalogue for request 1")) return;
    const auto count = static_cast<int>(m->entries.size());
    // The loop below indexes both lists up to count, so unequal lengths must end the check here.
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
    // Slots are numbered from 1, like the catalogue's functions; slot 0 is not examined. insert
    // yields false for an address already seen, so two functions sharing one implementation fail.
    for (std::size_t k = 1; k <= m->entries.size(); ++k) {
        g.expect(v[k] != nullptr, "slot " + std::to_string(k) + " is null");
        g.expect(seen.insert(v[k]).second, "slot " + std::to_string(k) + " repeats another");
    }
}

}  // namespace fxtool
