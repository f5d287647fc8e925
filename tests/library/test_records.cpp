// The identification records: the black-box suite's checks of them
// (blackbox/records.hpp, which fxhost check runs in its parent) on a copy
// never bound, and what only a test build can see: the values of this
// build (revisions, build time, release texts), that every rule can fail,
// the handlers on a record of their own, the catalogue's bytes as laid out
// by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "blackbox/catalogues.hpp"
#include "blackbox/local_executor.hpp"
#include "blackbox/records.hpp"
#include "buildinfo.hpp"
#include "frame/record_rules.hpp"
#include "host/calls/records_conform.hpp"
#include "tests/support/support.hpp"

namespace {

namespace rules = fx::rules;

// Holds each library's identification records, read in place, against the host's rules, then tests
// the rules themselves. The parameterised fixture binds one library per test and passes its image
// block, version record and descriptor to the checkers; byte and text comparisons cover what
// relates several fields. In the other direction, copies of the same records are broken one field
// at a time to show that the checker notices. The catalogue test at the end needs no fixture and
// compares whole entries with bytes built by hand.
std::uint64_t u64_at(const void* base, std::size_t offset) {
    std::uint64_t v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(base) + offset, sizeof v);
    return v;
}

std::string listed(const standin::rule_report& r) {
    std::string out;
    for (const auto& b : r.broken) out += "\n  " + b;
    return out;
}

// What differs between the two libraries.
struct library_values {
    const char* name;
    // Eight characters, blank-padded, plus the literal's terminator; only the eight are compared.
    const char module_name[9];
    std::size_t revision_length;
    std::size_t revision_2_length;
};

class Records : public testing::TestWithParam<library_values> {
protected:
    // A new library and host for each test, so the service calls seen in one test cannot come from
    // another.
    void SetUp() override { b = std::make_unique<fxtest::bound>(GetParam().name); }

    fx::version_data version() const {
        fx::version_record record;
        EXPECT_EQ(b->lib.zqvercn1()(&record), 0u);
        return record.fields;
    }

    std::unique_ptr<fxtest::bound> b;
};

// The suite's record checks, on a copy whose first binding they make: every
// group holds, and each checked at least one rule per field of its table.
TEST_P(Records, BlackBoxRecordChecks) {
    standin::library fresh = fxtest::load_fresh_copy(GetParam().name);
    standin::host h;
    const standin::recording_scope recording(h);
    blackbox::local_executor exec(h, fresh);
    std::vector<std::pair<std::string, int>> groups;
    const blackbox::records_outcome r =
        blackbox::check_records(exec, GetParam().name, [&](const blackbox::group_checks& g) {
            for (const auto& what : g.failures()) ADD_FAILURE() << g.title() << ": " << what;
            groups.emplace_back(g.title(), g.passed());
        });
    EXPECT_TRUE(r.callable);
    ASSERT_NE(r.module, nullptr);
    EXPECT_EQ(r.module->module, std::string(GetParam().name));
    const std::pair<const char*, std::size_t> least[] = {
        {"identification block", std::size(rules::image_rules)},
        {"version record", std::size(rules::version_rules)},
        {"module descriptor", std::size(rules::desc_rules)},
        {"catalogue", 1},
        {"implementation vector", 1},
    };
    ASSERT_EQ(groups.size(), std::size(least));
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].first, least[i].first);
        EXPECT_GE(groups[i].second, static_cast<int>(least[i].second)) << groups[i].first;
    }
}

// The suite follows a record's pointers only inside the copy of the image:
// a text pointer moved past it is reported, not read.
TEST_P(Records, PointersAreFollowedOnlyInsideTheCopy) {
    const auto base = reinterpret_cast<std::uint64_t>(b->mod.image);
    const auto* p = reinterpret_cast<const std::uint8_t*>(b->mod.image);
    blackbox::bytes image(p, p + sizeof(fx::image_info));
    image.back() = 'x';  // a text that runs on to the copy's end
    const blackbox::image_copy copy({{base, image}});
    fx::image_info info = *b->mod.image;
    EXPECT_TRUE(
        standin::judge_rules_at(rules::image_rules, &info, base, copy.reader()).broken.size() > 0)
        << "the texts lie outside this copy";
    info.notice = reinterpret_cast<const char*>(base + sizeof(fx::image_info) - 1);
    const auto r = standin::judge_rules_at(rules::image_rules, &info, base, copy.reader());
    EXPECT_TRUE(std::any_of(r.broken.begin(), r.broken.end(), [](const std::string& s) {
        return s.rfind("notice", 0) == 0 && s.find("outside the library") != std::string::npos;
    })) << listed(r);
    EXPECT_FALSE(copy.holds(base + sizeof(fx::image_info) - 1, 2));
    EXPECT_FALSE(copy.holds(base - 1, 1));
    EXPECT_TRUE(copy.holds(base, sizeof(fx::image_info)));
}

TEST_P(Records, McnMainAlwaysReturnsTheSameBlock) {
    standin::host other;
    EXPECT_EQ(other.bind(b->lib), b->mod.image);
    EXPECT_EQ(b->host->bind(b->lib), b->mod.image);
}

// This build's values in the version record.
TEST_P(Records, VersionRecordValues) {
    std::uint8_t record[208];
    EXPECT_EQ(b->lib.zqvercn1()(reinterpret_cast<fx::version_record*>(record)), 0u);
    const fx::version_data v = version();
    // The revisions' lengths are each library's own.
    EXPECT_EQ(std::strlen(v.revision), GetParam().revision_length);
    EXPECT_EQ(std::strlen(v.revision_2), GetParam().revision_2_length);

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
    EXPECT_STREQ(v.build_time_text, expected);
    // And the build date of the block is the same day.
    char day[16];
    std::strftime(day, sizeof day, "%b %d %Y", &utc);
    EXPECT_EQ(std::string(b->mod.image->build_date), day);
}

// The build's version as the release texts spell it: minor and patch in two
// digits each (1.4.2: "1.04" and "1.04.02"), and "104" in the branches.
std::string spelled(const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, fx::build::version_major, fx::build::version_minor,
                  fx::build::version_patch);
    return text;
}

// The release texts, branches and legal notice are the project's own, the
// same in both libraries, in the forms checked above.
TEST_P(Records, ReleaseTextsAndNotice) {
    const fx::image_info* info = b->mod.image;
    EXPECT_EQ(std::string(info->release_short), spelled("%u.%02u"));
    EXPECT_EQ(std::string(info->release_id), spelled("%u.%02u.%02u.R2.B0007"));
    EXPECT_STREQ(info->notice,
                 " Copyright (C) 2019-2026 Qelvane Data Systems. All rights reserved.");
    EXPECT_EQ(std::string(info->version.release_long), spelled("%u.%02u.%02u.R2.B0007FX"));
    const std::string branch = spelled("%u%02u");
    EXPECT_EQ(std::string(info->version.branches),
              "rel/fx-" + branch + "-r2:dev/fx-" + branch + "-b0007");
}

// A copy of a record with the field of one rule broken: the checker reports
// that rule and no other, so that no rule is one that cannot fail.
template <std::size_t N>
void expect_each_rule_can_fail(const rules::field_rule (&table)[N], const void* record,
                               std::size_t size) {
    static constexpr char bad_text[] = "\x01";
    for (const rules::field_rule& r : table) {
        if (r.what == rules::must::be_any) continue;
        SCOPED_TRACE(r.name);
        std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(record),
                                       static_cast<const std::uint8_t*>(record) + size);
        std::uint8_t* field = copy.data() + r.offset;
        switch (r.what) {
            case rules::must::be_text:
            case rules::must::be_name:
                field[0] = 0x01;
                break;
            case rules::must::point_to_text: {
                const char* p = bad_text;
                std::memcpy(field, &p, sizeof p);
                break;
            }
            case rules::must::be_zero:
                field[r.width - 1] = 1;
                break;
            case rules::must::be_nonzero:
                std::memset(field, 0, r.width);
                break;
            case rules::must::equal:
            case rules::must::point_here:
                field[0] = static_cast<std::uint8_t>(field[0] + 8);
                break;
            case rules::must::be_any:
                break;
        }
        const auto report = standin::judge_rules(table, copy.data(), {}, record);
        ASSERT_EQ(report.broken.size(), 1u) << listed(report);
        EXPECT_EQ(report.broken[0].rfind(r.name, 0), 0u) << report.broken[0];
    }
}

TEST_P(Records, EveryRuleCanFail) {
    expect_each_rule_can_fail(rules::image_rules, b->mod.image, offsetof(fx::image_info, version));
    expect_each_rule_can_fail(rules::desc_rules, b->mod.desc, sizeof(fx::module_desc));
    const fx::version_data v = version();
    expect_each_rule_can_fail(rules::version_rules, &v, sizeof v);
    // Two text fields that share a text.
    fx::version_data shared = v;
    shared.unused_text_8 = shared.unused_text_2;
    const auto report = standin::judge_version_rules(shared);
    ASSERT_EQ(report.broken.size(), 1u) << listed(report);
}

TEST_P(Records, OwnMathErrorHandlersAnswerOneAndChangeNothing) {
    // Both handlers must return 1 for a null record too, so they may not read it before answering.
    for (auto handler : {b->mod.desc->matherr_single, b->mod.desc->matherr_extended}) {
        std::uint8_t record[64];
        std::memset(record, 0x3C, sizeof record);
        EXPECT_EQ(handler(record), 1);
        EXPECT_EQ(handler(nullptr), 1);
        for (auto byte : record) EXPECT_EQ(byte, 0x3C);
    }
    // Answering must not call on the host either.
    EXPECT_TRUE(b->host->service_calls().empty());
}

// The last two numbers are the lengths of the revision texts; a 0 means that the library's second
// revision is an empty text, not a null pointer, since strlen is applied to it.
const library_values libraries[] = {
    {"fxhsum", "fxhsum  ", 6, 12},
    {"fxdigest", "fxdigest", 9, 0},
};
INSTANTIATE_TEST_SUITE_P(Libraries, Records, testing::ValuesIn(libraries),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Records, LibrariesHaveTheirOwnModuleValues) {
    // Both libraries are bound at the same time, so their descriptors can be compared directly.
    fxtest::bound md5("fxhsum"), digest("fxdigest");
    EXPECT_NE(md5.mod.desc->module_value, digest.mod.desc->module_value);
    // Everything else that is not an address or a build time is the same.
    EXPECT_EQ(std::memcmp(md5.mod.image, digest.mod.image, 0x58), 0);
}

// Catalogue entries, byte for byte, as the host reads them: the libraries'
// own lists (the encoding of their argument types is asserted beside them).
TEST(Catalogue, EntriesAsTheHostReadsThem) {
    for (const auto& library : blackbox::catalogues) {
        const std::string name(library.module);
        fxtest::bound b(name.c_str());
        ASSERT_EQ(b.mod.count(), std::ssize(library.functions)) << name;
        int index = 0;
        for (const auto& e : library.functions) {
            SCOPED_TRACE(e.name);
            std::uint8_t want[40] = {};
            std::memcpy(want, e.name, std::strlen(e.name));
            want[0x18] = static_cast<std::uint8_t>(e.min_args);
            want[0x1A] = static_cast<std::uint8_t>(e.max_args);
            want[0x1C] = 0x42;
            const std::uint8_t attr2[] = {0x0A, 0x00, 0x20, 0x08};
            std::memcpy(want + 0x20, attr2, 4);
            want[0x24] = static_cast<std::uint8_t>(e.arg_types);
            EXPECT_EQ(std::memcmp(&b.mod.entry(++index), want, 40), 0);
        }
    }
}

// Argument types, three bits each.
static_assert(fx::arg_type_of(0x52, 1) == fx::arg_type_character);
// 0x52 is 001 010 010 in binary: two character arguments, then a numeric one, and zero for a
// fourth that does not exist.
static_assert(fx::arg_type_of(0x52, 2) == fx::arg_type_character);
static_assert(fx::arg_type_of(0x52, 3) == fx::arg_type_numeric);
static_assert(fx::arg_type_of(0x52, 4) == 0u);

}  // namespace
