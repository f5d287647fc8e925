// The engine the bound fxhsum chose, and that it is the one the rule gives
// this processor: the AVX-512VL engine where it was measured faster (and the
// processor has AVX-512F and VL, and the operating system saves their
// state), the scalar one elsewhere.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "md5/engine_choice.hpp"
#include "reference/platform_digest.hpp"
#include "tests/library/trampolines.hpp"
#include "tests/library/upper_xmm.hpp"
#include "tests/support/support.hpp"

namespace {

using blackbox::upper_xmm_written;

extern "C" std::uint64_t fxtest_baseline_add(std::uint64_t a, std::uint64_t b) { return a + b; }

#if !defined(_WIN32)
// The kernel lists a feature in /proc/cpuinfo only when it saves its state.
bool kernel_lists_avx512f_and_vl() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        line += ' ';
        return line.find(" avx512f ") != std::string::npos &&
               line.find(" avx512vl ") != std::string::npos;
    }
    return false;
}
#endif

TEST(Md5EngineChoice, BoundLibraryRunsTheEngineTheRuleGivesThisProcessor) {
    const std::string missing = fxtest::avx512_engine_missing();
    const bool avx512 = missing.empty();
    const bool chosen = fx::md5_engine_for(fx::read_cpu_flags()) == fx::md5_engine::avx512vl;
#if !defined(_WIN32)
    // One way only: an emulator (valgrind) shows the program a processor
    // without AVX-512 on a kernel that lists it.
    if (avx512)
        EXPECT_TRUE(kernel_lists_avx512f_and_vl())
            << "cpuid and xgetbv call for AVX-512VL, but the kernel does not list it";
    else if (kernel_lists_avx512f_and_vl())
        std::printf(
            "  the kernel lists AVX-512F and VL, the processor seen here has not: "
            "an emulated one\n");
#endif
    std::printf("  processor's MD5 engine: %s%s%s\n", chosen ? "AVX-512VL" : "scalar",
                avx512 ? "" : ", as ", missing.c_str());
    RecordProperty("md5_engine", chosen ? "AVX-512VL" : "scalar");

    fxtest::bound b("fxhsum");
    for (std::size_t n : {0, 3, 64, 1000}) {
        const auto message = fxtest::pattern(n, 16);
        const auto want = fxref::md5(message);
        if (avx512) {
            const auto seen = fxtest::observe_md5(b, message);
            EXPECT_EQ(seen.upper_xmm_written, chosen)
                << "length " << n << ": the library ran the "
                << (seen.upper_xmm_written ? "AVX-512VL" : "scalar") << " engine";
            EXPECT_EQ(fxtest::upper_hex(seen.digest), fxtest::upper_hex(want)) << "length " << n;
        } else {
            // xmm16-xmm31 do not exist here; an AVX-512 engine would fault.
            standin::args a;
            a.bytes(message);
            standin::result r(16, 16);
            EXPECT_EQ(b.call("MD5", a, r), fx::status_ok);
            EXPECT_EQ(fxtest::upper_hex(r.bytes()), fxtest::upper_hex(want)) << "length " << n;
        }
    }
}

// The observation can tell: baseline code leaves the registers as they were.
TEST(Md5EngineChoice, ObservationSeesNoChangeFromBaselineCode) {
    const std::string missing = fxtest::avx512_engine_missing();
    if (!missing.empty()) GTEST_SKIP() << "no xmm16-xmm31 to observe: " << missing;
    EXPECT_FALSE(fxtest::upper_xmm_written_by_baseline_code());
}

}  // namespace

namespace fxtest {

md5_observation observe_md5(const bound& b, std::span<const std::uint8_t> message) {
    standin::args a;
    a.bytes(message);
    standin::result r(16, 16);
    std::uint64_t status = ~0ULL;
    md5_observation seen{};
    seen.upper_xmm_written = upper_xmm_written(reinterpret_cast<const void*>(b.fn("MD5")),
                                               reinterpret_cast<std::uint64_t>(a.get()),
                                               reinterpret_cast<std::uint64_t>(r.get()), &status);
    EXPECT_EQ(static_cast<fx::status>(status), fx::status_ok);
    const auto bytes = r.bytes();
    if (bytes.size() == seen.digest.size()) std::memcpy(seen.digest.data(), bytes.data(), 16);
    return seen;
}

bool upper_xmm_written_by_baseline_code() {
    std::uint64_t sum = 0;
    const bool written =
        upper_xmm_written(reinterpret_cast<const void*>(&fxtest_baseline_add), 40, 2, &sum);
    EXPECT_EQ(sum, 42u);
    return written;
}

}  // namespace fxtest
