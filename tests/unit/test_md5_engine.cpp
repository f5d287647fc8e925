// The MD5 engine on its own: the RFC 1321 suite, agreement with an
// independent implementation over every length across many block
// boundaries, and what it leaves in its working record.
#include <gtest/gtest.h>

#include <cstring>

#include "md5/md5.hpp"
#include "tests/oracle.hpp"
#include "tests/support.hpp"
#include "vectors/vectors.hpp"

namespace {

std::string md5_hex(const std::uint8_t* data, std::uint32_t length) {
    std::uint8_t digest[fx::md5_size];
    fx::md5_oneshot(data, length, digest);
    return fxtest::upper_hex(digest);
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(Md5Engine, Rfc1321Suite) {
    for (const auto& c : fxvectors::rfc1321_cases()) {
        const auto bytes = fxtest::bytes_of(c.message);
        EXPECT_EQ(lower(md5_hex(bytes.data(), static_cast<std::uint32_t>(bytes.size()))), c.digest)
            << '"' << c.message << '"';
    }
}

TEST(Md5Engine, AgreesWithOracleOverEveryLengthUpTo4100) {
    const auto data = fxtest::pattern(4100, 3);
    for (std::uint32_t n = 0; n <= data.size(); ++n) {
        const auto want = fxtest::oracle::md5({data.data(), n});
        ASSERT_EQ(md5_hex(data.data(), n), fxtest::upper_hex(want)) << "length " << n;
    }
}

TEST(Md5Engine, AgreesWithOracleOnLargeInputs) {
    for (std::size_t n : {std::size_t{1} << 20, (std::size_t{3} << 20) + 17}) {
        const auto data = fxtest::pattern(n, static_cast<std::uint32_t>(n));
        EXPECT_EQ(md5_hex(data.data(), static_cast<std::uint32_t>(n)),
                  fxtest::upper_hex(fxtest::oracle::md5(data)))
            << "length " << n;
    }
}

// The engine reads only the bytes it is given: every message sits at the end
// of its own allocation, so a read past it is caught by the sanitizers.
TEST(Md5Engine, ReadsExactlyTheMessage) {
    for (std::uint32_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
        const auto source = fxtest::pattern(n, n + 1);
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n == 0 ? 1 : n]);
        if (n != 0) std::memcpy(exact.get(), source.data(), n);
        EXPECT_EQ(md5_hex(n == 0 ? nullptr : exact.get(), n),
                  fxtest::upper_hex(fxtest::oracle::md5(source)));
    }
}

TEST(Md5Engine, BlockBufferHoldsOnlyZerosAfterwards) {
    for (std::uint32_t n : {0u, 3u, 55u, 56u, 63u, 64u, 100u, 1000u}) {
        const auto data = fxtest::pattern(n, 9);
        fx::md5_state state;
        std::memset(&state, 0xAB, sizeof state);
        std::uint8_t digest[fx::md5_size];
        fx::md5_run(state, data.data(), n, digest);
        for (auto b : state.block) ASSERT_EQ(b, 0) << "length " << n;
        EXPECT_EQ(state.count_lo, n * 8);
        EXPECT_EQ(state.count_hi, 0u);
        // The chaining value is the digest, A first, each word little-endian.
        std::uint8_t chain[fx::md5_size];
        std::memcpy(chain, state.chain, sizeof chain);
        EXPECT_EQ(std::memcmp(chain, digest, sizeof chain), 0);
    }
}

TEST(Md5Engine, TransformIsTheRfcCompressionOfOneBlock) {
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

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// 2^29 bytes are 2^32 bits: the low count wraps to 0 and the high count is 1.
// A matter of arithmetic, not of memory: the native build runs it, the
// instrumented one would spend a minute on it.
TEST(Md5Engine, BitCountCarriesIntoTheHighWordAt512MiB) {
    const std::size_t n = std::size_t{1} << 29;
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
    fx::md5_state state;
    std::uint8_t digest[fx::md5_size];
    fx::md5_run(state, data.data(), static_cast<std::uint32_t>(n), digest);
    EXPECT_EQ(state.count_lo, 0u);
    EXPECT_EQ(state.count_hi, 1u);
    EXPECT_EQ(fxtest::upper_hex(digest), fxtest::upper_hex(fxtest::oracle::md5(data)));
}
#endif

}  // namespace
