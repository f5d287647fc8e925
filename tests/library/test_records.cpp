// The identification records, byte for byte as the host reads them in place:
// image_info, the version record that zqvercn1 fills, module_desc with its
// math-error vector, and the catalogue entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "tests/support.hpp"

namespace {

const std::uint8_t* raw(const void* p) { return static_cast<const std::uint8_t*>(p); }

std::uint64_t u64_at(const void* base, std::size_t offset) {
    std::uint64_t v;
    std::memcpy(&v, raw(base) + offset, sizeof v);
    return v;
}

bool zero_bytes(const void* base, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (raw(base)[i] != 0) return false;
    return true;
}

// A text field: `length` characters that all satisfy `ok`, then zeros to `width`.
template <class Pred>
void expect_text_field(const void* base, std::size_t offset, std::size_t width, std::size_t length,
                       Pred ok, const char* what) {
    SCOPED_TRACE(what);
    const char* s = reinterpret_cast<const char*>(raw(base) + offset);
    for (std::size_t i = 0; i < length; ++i) EXPECT_TRUE(ok(s[i])) << "character " << i;
    EXPECT_TRUE(zero_bytes(base, offset + length, offset + width));
}

bool digit(char c) { return c >= '0' && c <= '9'; }
bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool release_char(char c) { return digit(c) || upper(c) || c == '.'; }
bool branch_char(char c) { return digit(c) || lower(c) || c == '-' || c == '/'; }
bool alnum(char c) { return digit(c) || lower(c) || upper(c); }

// What differs between the two libraries.
struct library_values {
    const char* name;
    const char module_name[9];
    std::size_t revision_length;
    std::size_t revision_2_length;
};

class Records : public testing::TestWithParam<library_values> {
protected:
    void SetUp() override { b = std::make_unique<fxtest::bound>(GetParam().name); }
    std::unique_ptr<fxtest::bound> b;
};

TEST_P(Records, ImageInformationBlock) {
    const fx::image_info* info = b->mod.image;
    const void* p = info;
    EXPECT_EQ(std::memcmp(p, "QEL_Image_Information=\0\0", 24), 0);
    const std::uint8_t magic[] = {0xED, 0xEB, 0xBD, 0xB0, 0x08, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(raw(p) + 0x18, magic, sizeof magic), 0);

    expect_text_field(p, 0x20, 6, 4, release_char, "release_short");
    EXPECT_EQ(std::count(info->release_short, info->release_short + 4, '.'), 1);
    expect_text_field(p, 0x26, 20, 16, release_char, "release_id");

    // "Mmm dd yyyy", then a zero byte.
    const char* date = reinterpret_cast<const char*>(raw(p) + 0x3A);
    const std::string month(date, 3);
    const auto month_at = std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(month);
    EXPECT_TRUE(month_at != std::string::npos && month_at % 3 == 0) << month;
    EXPECT_EQ(date[3], ' ');
    EXPECT_TRUE(digit(date[4]) && digit(date[5]));
    EXPECT_EQ(date[6], ' ');
    EXPECT_TRUE(digit(date[7]) && digit(date[8]) && digit(date[9]) && digit(date[10]));
    EXPECT_TRUE(zero_bytes(p, 0x45, 0x58));

    // 0x58 leads to offset 0x70, which holds the descriptor's address.
    EXPECT_EQ(u64_at(p, 0x58), reinterpret_cast<std::uint64_t>(raw(p) + 0x70));
    EXPECT_EQ(u64_at(reinterpret_cast<const void*>(u64_at(p, 0x58)), 0),
              reinterpret_cast<std::uint64_t>(b->mod.desc));
    EXPECT_EQ(reinterpret_cast<const char*>(u64_at(p, 0x60))[0], ' ');  // the notice
    EXPECT_EQ(std::memcmp(raw(p) + 0x68, "001\0\0\0\0\0", 8), 0);
    EXPECT_EQ(u64_at(p, 0x78), 0u);
}

TEST_P(Records, McnMainAlwaysReturnsTheSameBlock) {
    fxhost::host other;
    EXPECT_EQ(other.bind(b->lib), b->mod.image);
    EXPECT_EQ(b->host->bind(b->lib), b->mod.image);
}

TEST_P(Records, VersionRecordFields) {
    std::uint8_t record[256];
    std::memset(record, 0xA5, sizeof record);
    EXPECT_EQ(b->lib.zqvercn1()(reinterpret_cast<fx::version_record*>(record)), 0u);
    EXPECT_EQ(std::memcmp(record, &b->mod.image->version, 208), 0);
    for (std::size_t i = 208; i < sizeof record; ++i) ASSERT_EQ(record[i], 0xA5) << "byte " << i;

    auto text = [&](int field) {
        return std::string(reinterpret_cast<const char*>(u64_at(record, 8 * field)));
    };
    auto all = [](const std::string& s, bool (*ok)(char)) {
        return std::all_of(s.begin(), s.end(), ok);
    };
    EXPECT_EQ(text(0).size(), 18u);
    EXPECT_TRUE(all(text(0), release_char));
    const std::string branches = text(1);
    EXPECT_EQ(branches.size(), 30u);
    ASSERT_EQ(std::count(branches.begin(), branches.end(), ':'), 1);
    const auto colon = branches.find(':');
    EXPECT_TRUE(colon > 0 && colon < 29);
    EXPECT_TRUE(all(branches.substr(0, colon), branch_char));
    EXPECT_TRUE(all(branches.substr(colon + 1), branch_char));
    for (int empty : {2, 8, 11}) EXPECT_EQ(text(empty), "") << "field " << empty;
    // The empty texts are texts of their own.
    EXPECT_NE(u64_at(record, 16), u64_at(record, 64));
    EXPECT_NE(u64_at(record, 64), u64_at(record, 88));
    EXPECT_EQ(text(4).size(), 5u);
    EXPECT_TRUE(all(text(4), lower));
    EXPECT_EQ(text(5).size(), GetParam().revision_length);
    EXPECT_TRUE(all(text(5), alnum));
    EXPECT_EQ(text(6).size(), 4u);
    EXPECT_TRUE(all(text(6), lower));
    EXPECT_EQ(text(7).size(), 19u);
    EXPECT_TRUE(all(text(7), [](char c) { return alnum(c) || c == '-' || c == '/'; }));
    EXPECT_EQ(text(9).size(), 7u);
    EXPECT_TRUE(all(text(9), lower));
    EXPECT_EQ(text(10), "::");
    EXPECT_EQ(text(12), "QEL_VERSION_HOTFIX_NUMBER=" + std::string(39, ' '));
    EXPECT_EQ(text(13).size(), GetParam().revision_2_length);
    EXPECT_TRUE(all(text(13), alnum));
    EXPECT_EQ(text(14), "VERCON_IMAGE_DESCRIPTION=" + std::string(40, ' '));
    EXPECT_EQ(text(15).size(), 5u);
    EXPECT_TRUE(all(text(15), [](char c) { return lower(c) || digit(c); }));
    EXPECT_TRUE(zero_bytes(record, 136, 208));

    // Field 16 is field 3 as UTC text: "Www Mmm dd hh:mm:ss UTC yyyy".
    const auto seconds = static_cast<std::time_t>(u64_at(record, 24));
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char expected[64];
    std::strftime(expected, sizeof expected, "%a %b %d %H:%M:%S UTC %Y", &utc);
    EXPECT_EQ(text(16), expected);
    EXPECT_EQ(text(16).size(), 28u);
    // And the build date of the block is the same day.
    char day[16];
    std::strftime(day, sizeof day, "%b %d %Y", &utc);
    EXPECT_EQ(std::string(b->mod.image->build_date), day);
}

// The release texts, branches and legal notice are the project's own, the
// same in both libraries, in the forms checked above.
TEST_P(Records, ReleaseTextsAndNotice) {
    const fx::image_info* info = b->mod.image;
    EXPECT_EQ(std::string(info->release_short), "1.04");
    EXPECT_EQ(std::string(info->release_id), "1.04.02.R2.B0007");
    EXPECT_STREQ(info->notice,
                 " Copyright (C) 2019-2026 Qelvane Data Systems. All rights reserved.");
    EXPECT_STREQ(info->version.release_long, "1.04.02.R2.B0007FX");
    EXPECT_STREQ(info->version.branches, "rel/fx-104-r2:dev/fx-104-b0007");
}

TEST_P(Records, VersionRecordIsTheSameBeforeAndAfterBinding) {
    fxhost::library fresh = fxtest::load_fresh_copy(GetParam().name);
    std::uint8_t before[208], again[208], after[208];
    EXPECT_EQ(fresh.zqvercn1()(reinterpret_cast<fx::version_record*>(before)), 0u);
    EXPECT_EQ(fresh.zqvercn1()(reinterpret_cast<fx::version_record*>(again)), 0u);
    fxhost::host h;
    const fx::image_info* info = h.bind(fresh);
    EXPECT_EQ(fresh.zqvercn1()(reinterpret_cast<fx::version_record*>(after)), 0u);
    EXPECT_EQ(std::memcmp(before, again, 208), 0);
    EXPECT_EQ(std::memcmp(before, after, 208), 0);
    EXPECT_EQ(std::memcmp(before, &info->version, 208), 0);
}

TEST_P(Records, ModuleDescriptor) {
    const void* d = b->mod.desc;
    const std::uint8_t head[] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x04,
                                 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(d, head, sizeof head), 0);
    EXPECT_EQ(std::memcmp(raw(d) + 0x0C, GetParam().module_name, 8), 0);
    EXPECT_EQ(std::memchr(raw(d) + 0x0C, 0, 8), nullptr);
    EXPECT_TRUE(zero_bytes(d, 0x14, 0x18));
    EXPECT_EQ(u64_at(d, 0x18), reinterpret_cast<std::uint64_t>(b->mod.desc->dispatch));
    const std::uint8_t mid[] = {1, 0, 0, 0, 0xD3, 0x25, 0, 0};
    EXPECT_EQ(std::memcmp(raw(d) + 0x20, mid, sizeof mid), 0);
    const std::uint8_t fifteen[] = {15, 0, 0, 0};
    EXPECT_EQ(std::memcmp(raw(d) + 0x2C, fifteen, 4), 0);
    const std::uint8_t tail[] = {3, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(raw(d) + 0x48, tail, sizeof tail), 0);
    for (std::size_t at : {0x30u, 0x38u, 0x40u}) EXPECT_NE(u64_at(d, at), 0u) << at;
}

TEST_P(Records, OwnMathErrorHandlersAnswerOneAndChangeNothing) {
    for (auto handler : {b->mod.desc->matherr_single, b->mod.desc->matherr_extended}) {
        std::uint8_t record[64];
        std::memset(record, 0x3C, sizeof record);
        EXPECT_EQ(handler(record), 1);
        EXPECT_EQ(handler(nullptr), 1);
        for (auto byte : record) EXPECT_EQ(byte, 0x3C);
    }
    EXPECT_TRUE(b->host->service_calls().empty());
}

const library_values libraries[] = {
    {"fxhsum", "fxhsum  ", 6, 12},
    {"fxdigest", "fxdigest", 9, 0},
};
INSTANTIATE_TEST_SUITE_P(Libraries, Records, testing::ValuesIn(libraries),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Records, LibrariesHaveTheirOwnModuleValues) {
    fxtest::bound md5("fxhsum"), digest("fxdigest");
    EXPECT_NE(md5.mod.desc->module_value, digest.mod.desc->module_value);
    // Everything else that is not an address or a build time is the same.
    EXPECT_EQ(std::memcmp(md5.mod.image, digest.mod.image, 0x58), 0);
}

// Catalogue entries, byte for byte.
struct entry_bytes {
    const char* library;
    int index;
    const char* name;
    std::uint8_t min_args, max_args, arg_types;
};

TEST(Catalogue, EntriesAsTheHostReadsThem) {
    const entry_bytes entries[] = {
        {"fxhsum", 1, "MD5", 1, 1, 0x02},
        {"fxdigest", 1, "SHA256", 1, 1, 0x02},
        {"fxdigest", 2, "SHA256HEX", 1, 2, 0x0A},
        {"fxdigest", 3, "SHA256HMACHEX", 2, 3, 0x52},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        fxtest::bound b(e.library);
        std::uint8_t want[40] = {};
        std::memcpy(want, e.name, std::strlen(e.name));
        want[0x18] = e.min_args;
        want[0x1A] = e.max_args;
        want[0x1C] = 0x42;
        const std::uint8_t attr2[] = {0x0A, 0x00, 0x20, 0x08};
        std::memcpy(want + 0x20, attr2, 4);
        want[0x24] = e.arg_types;
        EXPECT_EQ(std::memcmp(&b.mod.entry(e.index), want, 40), 0);
    }
}

// Argument types, three bits each.
static_assert(fx::arg_type_of(0x52, 1) == fx::arg_type_character);
static_assert(fx::arg_type_of(0x52, 2) == fx::arg_type_character);
static_assert(fx::arg_type_of(0x52, 3) == fx::arg_type_numeric);
static_assert(fx::arg_type_of(0x52, 4) == 0u);

}  // namespace
