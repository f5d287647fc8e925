// The load-time entry of the DLLs: success for every notification, and
// nothing else. (ELF objects have none; the binaries test proves they have
// no initialisers or finalisers.)
#ifdef _WIN32
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/support.hpp"

namespace {

class LoadTimeEntry : public testing::TestWithParam<const char*> {};

TEST_P(LoadTimeEntry, AnswersSuccessToAllFourNotifications) {
    // A private copy, so that the calls cannot disturb the copy other tests use.
    fxhost::library lib = fxtest::load_fresh_copy(GetParam());
    const auto entry = lib.pe_entry_point();
    ASSERT_NE(entry, nullptr);
    std::uint8_t record[208] = {};
    lib.zqvercn1()(reinterpret_cast<fx::version_record*>(record));
    for (std::uint32_t reason : {1u /*process attach*/, 2u /*thread attach*/, 3u /*thread detach*/,
                                 0u /*process detach*/}) {
        EXPECT_EQ(entry(lib.native_handle(), reason, nullptr), 1) << "reason " << reason;
    }
    // Nothing was set up or torn down: the library still answers as before.
    std::uint8_t again[208] = {};
    lib.zqvercn1()(reinterpret_cast<fx::version_record*>(again));
    EXPECT_EQ(std::memcmp(record, again, sizeof record), 0);
}

INSTANTIATE_TEST_SUITE_P(Libraries, LoadTimeEntry, testing::Values("fxhsum", "fxdigest"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
#endif
