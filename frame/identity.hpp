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

namespace fx::identity {

// --- checks on the forms the host expects --------------------------------

constexpr std::size_t text_length(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

constexpr bool all_of(const char* s, bool (*ok)(char)) {
    for (; *s != '\0'; ++s)
        if (!ok(*s)) return false;
    return true;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool release_char(char c) { return is_digit(c) || is_upper(c) || c == '.'; }
constexpr bool branch_char(char c) { return is_lower(c) || is_digit(c) || c == '-' || c == '/'; }
// Two branch paths joined by one colon.
constexpr bool branches_char(char c) { return branch_char(c) || c == ':'; }
constexpr bool label_char(char c) { return is_lower(c); }
constexpr bool revision_char(char c) { return is_lower(c) || is_upper(c) || is_digit(c); }
constexpr bool common_revision_char(char c) { return revision_char(c) || c == '-' || c == '/'; }
constexpr bool machine_char(char c) { return is_lower(c) || is_digit(c); }

constexpr int count_of(const char* s, char c) {
    int n = 0;
    for (; *s != '\0'; ++s) n += (*s == c);
    return n;
}

// --- the texts every library carries --------------------------------------

inline constexpr char release_short[] = "1.04";
inline constexpr char release_id[] = "1.04.02.R2.B0007";
inline constexpr char sequence[] = "001";

inline constexpr char notice[] =
    " Copyright (C) 2019-2026 Qelvane Data Systems. All rights reserved.";
inline constexpr char release_long[] = "1.04.02.R2.B0007FX";
inline constexpr char branches[] = "rel/fx-104-r2:dev/fx-104-b0007";
inline constexpr char unused_text_2[] = "";
inline constexpr char revision_label[] = "build";
inline constexpr char common_revision_label[] = "tree";
inline constexpr char common_revision[] = "fx/frame-2026-1204a";
inline constexpr char unused_text_8[] = "";
inline constexpr char release_label[] = "release";
inline constexpr char release_separator[] = "::";
inline constexpr char unused_text_11[] = "";
inline constexpr char hotfix[] =
    "QEL_VERSION_HOTFIX_NUMBER=                                       ";
inline constexpr char description[] =
    "VERCON_IMAGE_DESCRIPTION=                                        ";
inline constexpr char machine[] = "fxb64";

static_assert(text_length(image_marker) == 22);
static_assert(text_length(release_short) == 4 && count_of(release_short, '.') == 1 &&
              all_of(release_short, release_char));
static_assert(text_length(release_id) == 16 && all_of(release_id, release_char));
static_assert(text_length(build::date) == 11);
static_assert(notice[0] == ' ');
static_assert(text_length(release_long) == 18 && all_of(release_long, release_char));
static_assert(text_length(branches) == 30 && count_of(branches, ':') == 1 &&
              all_of(branches, branches_char) && branches[0] != ':' && branches[29] != ':');
static_assert(text_length(revision_label) == 5 && all_of(revision_label, label_char));
static_assert(text_length(common_revision_label) == 4 && all_of(common_revision_label, label_char));
static_assert(text_length(common_revision) == 19 && all_of(common_revision, common_revision_char));
static_assert(text_length(release_label) == 7 && all_of(release_label, label_char));
static_assert(text_length(hotfix) == 65 && text_length(description) == 65);
static_assert(text_length(machine) == 5 && all_of(machine, machine_char));
static_assert(text_length(build::time_text) == 28);

// --- the records ------------------------------------------------------------

template <std::size_t N>
constexpr void put_text(char* field, const char (&text)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i) field[i] = text[i];
}

// The fixed values of the records, which the host gives their meaning.
inline constexpr std::uint32_t image_layout_version = 8;
inline constexpr std::uint16_t desc_entry_mask = 0xFFFF;
inline constexpr std::uint32_t desc_work_area = 1024;
inline constexpr std::uint32_t desc_option_bits = 15;
inline constexpr std::uint32_t desc_matherr_count = 3;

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
    put_text(info.sequence, sequence);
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

// A library's revision identifier: letters and digits, of the length given.
constexpr bool is_revision(const char* s, std::size_t length) {
    return text_length(s) == length && all_of(s, revision_char);
}

}  // namespace fx::identity
