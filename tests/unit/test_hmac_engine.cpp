// The HMAC engine on its own, with no host: run on the tests' independent
// SHA-256, it must give the independent HMAC for every key length from 0 to
// 200 and every message length from 0 to its limit, and it must stop at the first
// digest that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "digest/hmac.hpp"
#include "reference/platform_digest.hpp"
#include "tests/support/support.hpp"
#include "vectors/vectors.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
using mac_bytes = std::array<std::uint8_t, fx::sha256_size>;

// The oracle's SHA-256 as the engine's digest; it counts its calls and fails
// the one numbered `fail_at` (from 1; 0 fails none).
struct oracle_digest {
    int calls = 0;
    int fail_at = 0;
    std::vector<std::uint64_t> counts;

    bool operator()(const void* data, std::uint64_t count, std::uint8_t* digest) {
        ++calls;
        counts.push_back(count);
        if (calls == fail_at) return false;
        const auto d = fxref::sha256({static_cast<const std::uint8_t*>(data), count});
        std::copy(d.begin(), d.end(), digest);
        return true;
    }
};
static_assert(fx::sha256_digest<oracle_digest>);

mac_bytes engine_mac(oracle_digest& digest, const bytes& key, const bytes& message) {
    mac_bytes mac{};
    EXPECT_TRUE(fx::hmac_sha256(digest, key.data(), static_cast<std::uint32_t>(key.size()),
                                message.data(), static_cast<std::uint32_t>(message.size()),
                                mac.data()));
    return mac;
}

mac_bytes engine_mac(const bytes& key, const bytes& message) {
    oracle_digest digest;
    return engine_mac(digest, key, message);
}

bytes first(const bytes& b, std::size_t n) { return {b.begin(), b.begin() + n}; }

const bytes long_key = fxtest::pattern(200, 11);
const bytes long_message = fxtest::pattern(fx::hmac_message_limit, 12);

// Every key length with a few message lengths (around a block, and the
// limit), and every message length with a few key lengths (around a block,
// and the longest): the two ranges are covered whole, their product is not.
std::vector<std::pair<std::size_t, std::size_t>> key_and_message_lengths() {
    std::vector<std::pair<std::size_t, std::size_t>> lengths;
    for (std::size_t m : {std::size_t{0}, std::size_t{1}, std::size_t{55}, std::size_t{64},
                          std::size_t{fx::hmac_message_limit}})
        for (std::size_t k = 0; k <= long_key.size(); ++k) lengths.emplace_back(k, m);
    for (std::size_t k : {0u, 1u, 63u, 64u, 65u, 200u})
        for (std::size_t m = 0; m <= long_message.size(); ++m) lengths.emplace_back(k, m);
    return lengths;
}

TEST(HmacEngine, AgreesWithOracleOverEveryKeyAndMessageLength) {
    for (const auto& [k, m] : key_and_message_lengths()) {
        const bytes key = first(long_key, k);
        const bytes message = first(long_message, m);
        ASSERT_EQ(engine_mac(key, message), fxref::hmac_sha256(key, message))
            << "key length " << k << ", message length " << m;
    }
}

TEST(HmacEngine, Rfc4231Vectors) {
    for (const auto& c : fxvectors::rfc4231_cases()) {
        SCOPED_TRACE("case " + std::to_string(c.count));
        std::string want = c.mac;
        for (char& ch : want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(fxtest::upper_hex(engine_mac(c.key, c.data)), want);
    }
}

// Two digests (inner, outer) for a key of a block or less, three for a
// longer one, whose digest comes first; each input has its defined length.
TEST(HmacEngine, DigestsWhatTheConstructionDefines) {
    const bytes message = first(long_message, 100);
    oracle_digest short_key;
    engine_mac(short_key, first(long_key, 64), message);
    EXPECT_EQ(short_key.counts, (std::vector<std::uint64_t>{64 + 100, 64 + 32}));

    oracle_digest long_one;
    engine_mac(long_one, first(long_key, 65), message);
    EXPECT_EQ(long_one.counts, (std::vector<std::uint64_t>{65, 64 + 100, 64 + 32}));
}

// A failed digest ends the call with false; no digest follows it.
TEST(HmacEngine, StopsAtTheFirstFailedDigest) {
    const bytes message = first(long_message, 10);
    for (std::size_t k : {10u, 100u}) {
        const bytes key = first(long_key, k);
        const int digests = k > fx::hmac_block_size ? 3 : 2;
        for (int fail_at = 1; fail_at <= digests; ++fail_at) {
            SCOPED_TRACE("key length " + std::to_string(k) + ", failing digest " +
                         std::to_string(fail_at));
            oracle_digest digest;
            digest.fail_at = fail_at;
            mac_bytes mac{};
            EXPECT_FALSE(fx::hmac_sha256(digest, key.data(), static_cast<std::uint32_t>(k),
                                         message.data(), 10, mac.data()));
            EXPECT_EQ(digest.calls, fail_at);
        }
    }
}

// A message over the limit is refused before any digest.
TEST(HmacEngine, RefusesAMessageOverTheLimitUndigested) {
    const bytes message = fxtest::pattern(fx::hmac_message_limit + 1, 3);
    oracle_digest digest;
    mac_bytes mac{};
    EXPECT_FALSE(fx::hmac_sha256(digest, long_key.data(), 10, message.data(),
                                 fx::hmac_message_limit + 1, mac.data()));
    EXPECT_EQ(digest.calls, 0);
}

}  // namespace
