// The MD5 engines on their own, each of them: the RFC 1321 suite, agreement
// with an independent implementation over every length across many block
// boundaries and at every alignment, agreement with each other, and what
// they leave in the working record. Then the rule that picks one.
//
// Where the processor cannot run the AVX-512VL engine its half of every test
// is skipped, with the reason.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "md5/engine_choice.hpp"
#include "md5/md5.hpp"
#include "md5/md5_transform.hpp"
#include "reference/platform_digest.hpp"
#include "tests/support/support.hpp"
#include "vectors/vectors.hpp"

namespace {

using run_fn = void (*)(fx::md5_state&, const std::uint8_t*, std::uint32_t, std::uint8_t*);

struct engine {
    const char* name;
    fx::md5_engine kind;
    run_fn run;
};

const engine engines[] = {
    {"scalar", fx::md5_engine::scalar, &fx::md5_run},
    {"avx512vl", fx::md5_engine::avx512vl, &fx::md5_run_avx512},
};

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class Md5Engine : public testing::TestWithParam<engine> {
protected:
    void SetUp() override {
        if (GetParam().kind == fx::md5_engine::avx512vl) {
            const std::string missing = fxtest::avx512_engine_missing();
            if (!missing.empty()) GTEST_SKIP() << "AVX-512VL engine not run: " << missing;
        }
    }
    std::string hex(const std::uint8_t* data, std::uint32_t length) const {
        fx::md5_state state;
        std::uint8_t digest[fx::md5_size];
        GetParam().run(state, data, length, digest);
        return fxtest::upper_hex(digest);
    }
};

TEST_P(Md5Engine, Rfc1321Suite) {
    for (const auto& c : fxvectors::rfc1321_cases()) {
        const auto bytes = fxtest::bytes_of(c.message);
        EXPECT_EQ(lower(hex(bytes.data(), static_cast<std::uint32_t>(bytes.size()))), c.digest)
            << '"' << c.message << '"';
    }
}

TEST_P(Md5Engine, AgreesWithOracleOverEveryLengthUpTo4100) {
    const auto data = fxtest::pattern(4100, 3);
    for (std::uint32_t n = 0; n <= data.size(); ++n) {
        const auto want = fxref::md5({data.data(), n});
        ASSERT_EQ(hex(data.data(), n), fxtest::upper_hex(want)) << "length " << n;
    }
}

// Random messages at each of the 64 offsets from a 64-byte boundary, so that
// every block load meets every alignment.
TEST_P(Md5Engine, AgreesWithOracleAtEveryAlignment) {
    std::mt19937 random(16);
    std::vector<std::uint8_t> buffer(64 + 1200);
    const auto base = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::size_t to_boundary = (64 - base % 64) % 64;
    for (std::size_t offset = 0; offset < 64; ++offset) {
        for (int k = 0; k < 8; ++k) {
            const auto length = static_cast<std::uint32_t>(random() % 1137);
            std::uint8_t* p = buffer.data() + to_boundary + offset;
            for (std::uint32_t i = 0; i < length; ++i) p[i] = static_cast<std::uint8_t>(random());
            ASSERT_EQ(hex(p, length), fxtest::upper_hex(fxref::md5({p, length})))
                << "offset " << offset << ", length " << length;
        }
    }
}

TEST_P(Md5Engine, AgreesWithOracleOnLargeInputs) {
    for (std::size_t n : {std::size_t{1} << 20, (std::size_t{3} << 20) + 17}) {
        const auto data = fxtest::pattern(n, static_cast<std::uint32_t>(n));
        EXPECT_EQ(hex(data.data(), static_cast<std::uint32_t>(n)),
                  fxtest::upper_hex(fxref::md5(data)))
            << "length " << n;
    }
}

// The engine reads only the bytes it is given: every message sits at the end
// of its own allocation, so a read past it is caught by the sanitizers.
TEST_P(Md5Engine, ReadsExactlyTheMessage) {
    for (std::uint32_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
        const auto source = fxtest::pattern(n, n + 1);
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n == 0 ? 1 : n]);
        if (n != 0) std::memcpy(exact.get(), source.data(), n);
        EXPECT_EQ(hex(n == 0 ? nullptr : exact.get(), n), fxtest::upper_hex(fxref::md5(source)));
    }
}

TEST_P(Md5Engine, BlockBufferHoldsOnlyZerosAfterwards) {
    for (std::uint32_t n : {0u, 3u, 55u, 56u, 63u, 64u, 100u, 1000u}) {
        const auto data = fxtest::pattern(n, 9);
        fx::md5_state state;
        std::memset(&state, 0xAB, sizeof state);
        std::uint8_t digest[fx::md5_size];
        GetParam().run(state, data.data(), n, digest);
        for (auto b : state.block) ASSERT_EQ(b, 0) << "length " << n;
        EXPECT_EQ(state.count_lo, n * 8);
        EXPECT_EQ(state.count_hi, 0u);
        // The chaining value is the digest, A first, each word little-endian.
        std::uint8_t chain[fx::md5_size];
        std::memcpy(chain, state.chain, sizeof chain);
        EXPECT_EQ(std::memcmp(chain, digest, sizeof chain), 0);
    }
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// 2^29 bytes are 2^32 bits: the low count wraps to 0 and the high count is 1.
// A matter of arithmetic, not of memory: the native build runs it, the
// instrumented one would spend a minute on it.
TEST_P(Md5Engine, BitCountCarriesIntoTheHighWordAt512MiB) {
    const std::size_t n = std::size_t{1} << 29;
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
    fx::md5_state state;
    std::uint8_t digest[fx::md5_size];
    GetParam().run(state, data.data(), static_cast<std::uint32_t>(n), digest);
    EXPECT_EQ(state.count_lo, 0u);
    EXPECT_EQ(state.count_hi, 1u);
    EXPECT_EQ(fxtest::upper_hex(digest), fxtest::upper_hex(fxref::md5(data)));
}
#endif

INSTANTIATE_TEST_SUITE_P(Engines, Md5Engine, testing::ValuesIn(engines),
                         [](const testing::TestParamInfo<engine>& p) {
                             return std::string(p.param.name);
                         });

// The two engines side by side on the same random messages: digests and the
// whole record they leave.
TEST(Md5Engines, AgreeWithEachOther) {
    const std::string missing = fxtest::avx512_engine_missing();
    if (!missing.empty()) GTEST_SKIP() << "AVX-512VL engine not run: " << missing;
    std::mt19937 random(1321);
    std::vector<std::uint8_t> buffer(64 + 5000);
    for (int k = 0; k < 2000; ++k) {
        const auto length = static_cast<std::uint32_t>(random() % 4937);
        const std::size_t offset = random() % 64;
        for (std::uint32_t i = 0; i < length; ++i)
            buffer[offset + i] = static_cast<std::uint8_t>(random());
        fx::md5_state s1, s2;
        std::memset(&s1, 0x5A, sizeof s1);
        std::memset(&s2, 0xA5, sizeof s2);
        std::uint8_t d1[fx::md5_size], d2[fx::md5_size];
        fx::md5_run(s1, buffer.data() + offset, length, d1);
        fx::md5_run_avx512(s2, buffer.data() + offset, length, d2);
        ASSERT_EQ(fxtest::upper_hex(d1), fxtest::upper_hex(d2)) << "length " << length;
        ASSERT_EQ(std::memcmp(&s1, &s2, sizeof s1), 0) << "records differ, length " << length;
    }
}

TEST(Md5Engines, TransformIsTheRfcCompressionOfOneBlock) {
    // The padded empty message is one block: 0x80 and zeros.
    fx::md5_state state{};
    state.chain[0] = 0x67452301;
    state.chain[1] = 0xEFCDAB89;
    state.chain[2] = 0x98BADCFE;
    state.chain[3] = 0x10325476;
    std::uint8_t block[64] = {0x80};
    fx::md5_transform(state, block);
    std::uint8_t out[fx::md5_size];
    std::memcpy(out, state.chain, sizeof out);
    EXPECT_EQ(lower(fxtest::upper_hex(out)), "d41d8cd98f00b204e9800998ecf8427e");
}

// Until a bind records the engine, md5_oneshot takes the scalar one; the
// bind records what the rule gives for this processor.
TEST(Md5Engines, ScalarUntilBoundThenTheProcessorsChoice) {
    EXPECT_EQ(fx::md5_bound_engine(), fx::md5_engine::scalar);
    fx::md5_bind_engine();
    EXPECT_EQ(fx::md5_bound_engine(), fx::md5_engine_for(fx::read_cpu_flags()));
    fx::md5_state record;
    std::uint8_t digest[fx::md5_size];
    fx::md5_oneshot(record, reinterpret_cast<const std::uint8_t*>("abc"), 3, digest);
    EXPECT_EQ(fxtest::upper_hex(digest), "900150983CD24FB0D6963F7D28E17F72");
}

// A processor as cpuid describes it: the vendor's letters, leaf 1's eax as
// such a processor gives it, leaf 7's ebx and XCR0.
fx::cpu_flags processor(const char (&vendor)[13], std::uint32_t signature, std::uint32_t leaf7_ebx,
                        std::uint64_t xcr0 = 0xE7, std::uint32_t max_leaf = 0x1F) {
    fx::cpu_flags f;
    f.max_leaf = max_leaf;
    std::memcpy(f.vendor, vendor, sizeof f.vendor);
    f.leaf1_eax = signature;
    f.leaf1_ecx = xcr0 != 0 ? fx::cpu_bit::osxsave : 0;
    f.leaf7_ebx = leaf7_ebx;
    f.xcr0 = xcr0;
    return f;
}

// The rule: the AVX-512VL engine only where it was measured faster, and
// there only with AVX-512F and VL present and the operating system saving
// the opmask and all of the zmm registers (and with them xmm and ymm).
TEST(Md5EngineRule, AProcessorTable) {
    constexpr std::uint32_t f_vl = fx::cpu_bit::avx512f | fx::cpu_bit::avx512vl;
    // What the processors' leaf 7 ebx holds beside AVX-512F and VL
    // (AVX2, BMI1 and 2, ...): the rule must not care.
    constexpr std::uint32_t others = 0x0029C3AB;
    using fx::md5_engine;
    using fx::md5_reason;
    struct rule_case {
        const char* what;
        fx::cpu_flags flags;
        std::uint32_t family, model;
        md5_engine engine;
        md5_reason reason;
    };
    const rule_case cases[] = {
        {"Zen 5 (EPYC, family 26)", processor("AuthenticAMD", 0x00B00F21, others | f_vl), 26, 2,
         md5_engine::scalar, md5_reason::not_measured_faster},
        {"Zen 4 (EPYC, family 25)", processor("AuthenticAMD", 0x00A10F11, others | f_vl), 25, 0x11,
         md5_engine::scalar, md5_reason::not_measured_faster},
        {"Sapphire Rapids", processor("GenuineIntel", 0x000806F8, others | f_vl), 6, 0x8F,
         md5_engine::avx512vl, md5_reason::measured_faster},
        {"Skylake-SP", processor("GenuineIntel", 0x00050654, others | f_vl), 6, 0x55,
         md5_engine::scalar, md5_reason::not_measured_faster},
        {"without AVX-512 (Zen 3)", processor("AuthenticAMD", 0x00A00F11, others), 25, 1,
         md5_engine::scalar, md5_reason::no_avx512vl},
        {"AVX-512F without VL", processor("GenuineIntel", 0x000806F8, fx::cpu_bit::avx512f), 6,
         0x8F, md5_engine::scalar, md5_reason::no_avx512vl},
        {"AVX-512VL without F", processor("GenuineIntel", 0x000806F8, fx::cpu_bit::avx512vl), 6,
         0x8F, md5_engine::scalar, md5_reason::no_avx512vl},
        {"leaf 7 beyond the maximum", processor("GenuineIntel", 0x000806F8, f_vl, 0xE7, 6), 6, 0x8F,
         md5_engine::scalar, md5_reason::no_avx512vl},
        {"AVX-512 without the OS's state: xsave off",
         processor("GenuineIntel", 0x000806F8, f_vl, 0), 6, 0x8F, md5_engine::scalar,
         md5_reason::state_not_saved},
        {"opmask not saved", processor("GenuineIntel", 0x000806F8, f_vl, 0xC7), 6, 0x8F,
         md5_engine::scalar, md5_reason::state_not_saved},
        {"zmm0-15 upper halves not saved", processor("GenuineIntel", 0x000806F8, f_vl, 0xA7), 6,
         0x8F, md5_engine::scalar, md5_reason::state_not_saved},
        {"zmm16-31 not saved", processor("GenuineIntel", 0x000806F8, f_vl, 0x67), 6, 0x8F,
         md5_engine::scalar, md5_reason::state_not_saved},
        {"ymm not saved", processor("GenuineIntel", 0x000806F8, f_vl, 0xE3), 6, 0x8F,
         md5_engine::scalar, md5_reason::state_not_saved},
        {"exactly the state needed", processor("GenuineIntel", 0x000806F8, f_vl, 0xE6), 6, 0x8F,
         md5_engine::avx512vl, md5_reason::measured_faster},
        {"an unknown vendor with Sapphire Rapids' signature",
         processor("HygonGenuine", 0x000806F8, others | f_vl), 6, 0x8F, md5_engine::scalar,
         md5_reason::not_measured_faster},
        {"nothing", {}, 0, 0, md5_engine::scalar, md5_reason::no_avx512vl},
    };
    for (const auto& c : cases) {
        const fx::cpu_model m = fx::cpu_model_of(c.flags);
        EXPECT_EQ(m.family, c.family) << c.what;
        EXPECT_EQ(m.model, c.model) << c.what;
        const fx::md5_choice choice = fx::md5_choose(c.flags);
        EXPECT_EQ(choice.engine, c.engine) << c.what;
        EXPECT_EQ(choice.reason, c.reason) << c.what;
        EXPECT_EQ(fx::md5_engine_for(c.flags), c.engine) << c.what;
    }
}

// Whether an engine can run is apart from whether it is chosen: Zen 5 runs
// the AVX-512VL engine (the tests and fxbench time it there) but is not
// given it.
TEST(Md5EngineRule, RunsIsApartFromChosen) {
    const fx::cpu_flags zen5 =
        processor("AuthenticAMD", 0x00B00F21, fx::cpu_bit::avx512f | fx::cpu_bit::avx512vl);
    EXPECT_TRUE(fx::md5_engine_runs(fx::md5_engine::avx512vl, zen5));
    EXPECT_EQ(fx::md5_engine_for(zen5), fx::md5_engine::scalar);
    const fx::cpu_flags without = processor("AuthenticAMD", 0x00A00F11, 0);
    EXPECT_FALSE(fx::md5_engine_runs(fx::md5_engine::avx512vl, without));
    EXPECT_TRUE(fx::md5_engine_runs(fx::md5_engine::scalar, without));
}

// cpu_signature is cpu_model_of's inverse, in the families both vendors use.
TEST(Md5EngineRule, SignatureRoundTrips) {
    for (const std::uint32_t family : {5u, 6u, 15u, 23u, 25u, 26u})
        for (const std::uint32_t model : {0u, 2u, 0x11u, 0x55u, 0x8Fu, 0xCFu}) {
            fx::cpu_flags f;
            f.leaf1_eax = fx::cpu_signature(family, model);
            const fx::cpu_model m = fx::cpu_model_of(f);
            const bool extended = family == 6 || family >= 15;
            EXPECT_EQ(m.family, family);
            EXPECT_EQ(m.model, extended ? model : (model & 0xF)) << family << "/" << model;
        }
}

}  // namespace
