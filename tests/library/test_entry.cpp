// The load-time entry of the DLLs: success for every notification, and
// nothing else. (ELF objects have none; the binaries test proves they have
// no initialisers or finalisers.) On Linux: the names a loaded library goes
// by, which debuggers and the process's maps show.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/support.hpp"

namespace {

class LoadTimeEntry : public testing::TestWithParam<const char*> {};

TEST_P(LoadTimeEntry, AnswersSuccessToAllFourNotifications) {
    // A private copy, so that the calls cannot disturb the copy other tests use.
    standin::library lib = fxtest::load_fresh_copy(GetParam());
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
#else
#include <gtest/gtest.h>
#include <link.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/loader/loader.hpp"

namespace {

// The names of the loaded objects at base, as dl_iterate_phdr gives them
// (the loader's record, which debuggers read too).
std::vector<std::string> names_at(std::uintptr_t base) {
    struct query {
        std::uintptr_t base;
        std::vector<std::string> names;
    } q{base, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* i, std::size_t, void* data) {
            auto* w = static_cast<query*>(data);
            if (i->dlpi_addr == w->base) w->names.emplace_back(i->dlpi_name ? i->dlpi_name : "");
            return 0;
        },
        &q);
    return q.names;
}

// Loaded twice from sealed copies, a library is named to debuggers by the
// file that was checked, and its memory file by that file's name; unloaded,
// the loader's own names are back (they are the loader's to free, which a
// leak or a bad free under the sanitizers and valgrind would show).
TEST(SealedCopy, NamedByTheCheckedFile) {
    std::uintptr_t bases[2] = {};
    {
        const standin::library one = standin::library::load("fxhsum");
        const standin::library two = standin::library::load("fxhsum");
        bases[0] = one.load_address();
        bases[1] = two.load_address();
        ASSERT_NE(bases[0], bases[1]);
        for (const std::uintptr_t base : bases)
            EXPECT_EQ(names_at(base), std::vector<std::string>{one.path()});
        std::ifstream maps("/proc/self/maps");
        const std::string text{std::istreambuf_iterator<char>(maps), {}};
        EXPECT_NE(text.find("/memfd:fxhsum.so (deleted)"), std::string::npos) << text;
    }
    for (const std::uintptr_t base : bases) {
        const auto names = names_at(base);
        for (const auto& n : names) EXPECT_EQ(n.rfind("/proc/self/fd/", 0), 0u) << n;
    }
}

}  // namespace
#endif
