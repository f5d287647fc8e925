// Identification data: the image information block, its version data and
// build-information texts, and the module descriptor, built at compile time
// from a library's own values. The host reads all of it in place.
//
// Included once per library (by the file that defines module_image), so the
// texts below become that library's own build-information area. Every text
// is a named array of its own, the empty ones too, so that each field points
// at a distinct text.
#pragma once

#include <cstdint>

#include "buildinfo.hpp"
#include "frame/module.hpp"
#include "frame/record_rules.hpp"

namespace fx::identity {

// --- checks on the forms the host expects --------------------------------

// Whether the text the library puts into the field at `offset` of a record
// (or points at from it) is what the host's rule for that field asks
// (frame/record_rules.hpp); a text in the field also leaves a zero after it.
template <std::size_t N>
constexpr bool meets(const rules::field_rule (&table)[N], std::size_t offset, const char* text) {
    const rules::field_rule& r = rules::rule_at(table, offset);
    if (!rules::text_fits(r, text)) return false;
    return r.what != rules::must::be_text || rules::text_length(text) < r.width;
}
constexpr bool meets_image(std::size_t offset, const char* text) {
    return meets(rules::image_rules, offset, text);
}
constexpr bool meets_version(std::size_t offset, const char* text) {
    return meets(rules::version_rules, offset, text);
}

// --- the texts every library carries --------------------------------------

inline constexpr char release_short[] = FX_RELEASE_SHORT;
inline constexpr char release_id[] = FX_RELEASE_DIGITS ".R2.B0007";

// Whether text begins with the project's version in the form the release
// texts spell it: major, then minor and patch in two digits each ("1.04.02"
// for 1.4.2); parts is 2 or 3.
constexpr bool spells_version(const char* text, int parts) {
    const unsigned numbers[] = {build::version_major, build::version_minor, build::version_patch};
    for (int i = 0; i < parts; ++i) {
        const unsigned n = numbers[i];
        if (i == 0) {
            if (n > 9 || *text++ != static_cast<char>('0' + n)) return false;
        } else {
            if (n > 99 || *text++ != '.') return false;
            if (*text++ != static_cast<char>('0' + n / 10)) return false;
            if (*text++ != static_cast<char>('0' + n % 10)) return false;
        }
    }
    return *text == '\0' || *text == '.';
}
static_assert(spells_version(release_short, 2), "release_short is not the project's version");
static_assert(spells_version(release_id, 3), "release_id is not the project's version");

inline constexpr char notice[] =
    " Copyright (C) 2019-2026 Qelvane Data Systems. All rights reserved.";
inline constexpr char release_long[] = FX_RELEASE_DIGITS ".R2.B0007FX";
inline constexpr char branches[] = "rel/fx-" FX_BRANCH_NUM "-r2:dev/fx-" FX_BRANCH_NUM "-b0007";
static_assert(spells_version(release_long, 3), "release_long is not the project's version");
inline constexpr char unused_text_2[] = "";
inline constexpr char revision_label[] = "build";
inline constexpr char common_revision_label[] = "tree";
inline constexpr char common_revision[] = "fx/frame-2026-1204a";
inline constexpr char unused_text_8[] = "";
inline constexpr char release_label[] = "release";
inline constexpr char release_separator[] = "::";
inline constexpr char unused_text_11[] = "";
// The library's own copies of the texts the rules fix (a text in the block
// is the library's, placed with its other texts; the rules' copy is what
// they are checked against).
inline constexpr char hotfix[] =
    "QEL_VERSION_HOTFIX_NUMBER=                                       ";
inline constexpr char description[] =
    "VERCON_IMAGE_DESCRIPTION=                                        ";
inline constexpr char machine[] = "fxb64";

static_assert(meets_image(offsetof(image_info, marker), image_marker));
static_assert(meets_image(offsetof(image_info, release_short), release_short));
static_assert(meets_image(offsetof(image_info, release_id), release_id));
static_assert(meets_image(offsetof(image_info, build_date), build::date));
static_assert(meets_image(offsetof(image_info, notice), notice));
static_assert(meets_version(offsetof(version_data, release_long), release_long));
static_assert(meets_version(offsetof(version_data, branches), branches));
static_assert(meets_version(offsetof(version_data, unused_text_2), unused_text_2));
static_assert(meets_version(offsetof(version_data, revision_label), revision_label));
static_assert(meets_version(offsetof(version_data, common_revision_label), common_revision_label));
static_assert(meets_version(offsetof(version_data, common_revision), common_revision));
static_assert(meets_version(offsetof(version_data, unused_text_8), unused_text_8));
static_assert(meets_version(offsetof(version_data, release_label), release_label));
static_assert(meets_version(offsetof(version_data, release_separator), release_separator));
static_assert(meets_version(offsetof(version_data, unused_text_11), unused_text_11));
static_assert(meets_version(offsetof(version_data, hotfix), hotfix));
static_assert(meets_version(offsetof(version_data, description), description));
static_assert(meets_version(offsetof(version_data, machine), machine));
static_assert(meets_version(offsetof(version_data, build_time_text), build::time_text));

// --- the records ------------------------------------------------------------

template <std::size_t N>
constexpr void put_text(char* field, const char (&text)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i) field[i] = text[i];
}

// The fixed values of the records, which the host gives their meaning: those
// its rules require.
inline constexpr auto image_layout_version = static_cast<std::uint32_t>(
    rules::required(rules::image_rules, offsetof(image_info, layout_version)));
inline constexpr auto desc_entry_mask = static_cast<std::uint16_t>(
    rules::required(rules::desc_rules, offsetof(module_desc, entry_mask)));
inline constexpr auto desc_work_area = static_cast<std::uint32_t>(
    rules::required(rules::desc_rules, offsetof(module_desc, work_area_size)));
static_assert(desc_work_area ==
              rules::required(rules::desc_rules, offsetof(module_desc, work_area_limit)));
inline constexpr auto desc_option_bits = static_cast<std::uint32_t>(
    rules::required(rules::desc_rules, offsetof(module_desc, option_bits)));
inline constexpr auto desc_matherr_count = static_cast<std::uint32_t>(
    rules::required(rules::desc_rules, offsetof(module_desc, matherr_count)));
static_assert(image_magic == rules::required(rules::image_rules, offsetof(image_info, magic)));

// revision: this library's revision identifier (field 5); revision_2: its
// second one (field 13), which may be an empty text of the library's own.
constexpr version_data make_version_data(const char* revision, const char* revision_2) {
    return version_data{
        .release_long = release_long,
        .branches = branches,
        .unused_text_2 = unused_text_2,
        .build_time = build::time,
        .revision_label = revision_label,
        .revision = revision,
        .common_revision_label = common_revision_label,
        .common_revision = common_revision,
        .unused_text_8 = unused_text_8,
        .release_label = release_label,
        .release_separator = release_separator,
        .unused_text_11 = unused_text_11,
        .hotfix = hotfix,
        .revision_2 = revision_2,
        .description = description,
        .machine = machine,
        .build_time_text = build::time_text,
        .reserved = {},
    };
}

// The library's module_image, for its module descriptor and revisions. The
// block refers to itself: offset 0x58 holds the address of its own desc
// field, which the host may follow instead of reading desc directly.
constexpr image_info make_module_image(const module_desc& desc, const char* revision,
                                       const char* revision_2) {
    image_info info{};
    put_text(info.marker, image_marker);
    info.magic = image_magic;
    info.layout_version = image_layout_version;
    put_text(info.release_short, release_short);
    put_text(info.release_id, release_id);
    put_text(info.build_date, build::date);
    info.desc_ref = &module_image.desc;
    info.notice = notice;
    put_text(info.sequence, rules::sequence_text);
    info.desc = &desc;
    info.version = make_version_data(revision, revision_2);
    return info;
}

// The library's module descriptor; name is the library's name, blank-filled
// to the 8 characters of the field. Its dispatcher is module_dispatch.
constexpr module_desc make_module_desc(const char (&name)[9], std::uint32_t module_value) {
    module_desc d{};
    d.entry_mask = desc_entry_mask;
    d.work_area_size = desc_work_area;
    d.work_area_limit = desc_work_area;
    for (int i = 0; i < 8; ++i) d.module_name[i] = name[i];
    d.dispatch = &module_dispatch;
    d.interface_level = desc_interface_level;
    d.interface_code = desc_interface_code;
    d.module_value = module_value;
    d.option_bits = desc_option_bits;
    d.matherr_single = &matherrf;
    d.matherr_double = &svc_matherr;
    d.matherr_extended = &matherrl;
    d.matherr_count = desc_matherr_count;
    return d;
}

// A library's revision identifier: what the rule for revisions asks, of the
// length given.
constexpr bool is_revision(const char* s, std::size_t length) {
    return rules::text_length(s) == length && meets_version(offsetof(version_data, revision), s) &&
           meets_version(offsetof(version_data, revision_2), s);
}

}  // namespace fx::identity
