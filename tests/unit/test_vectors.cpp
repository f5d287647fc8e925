// The values of vectors/ that no publication lists (derived.txt, the full
// tag of RFC 4231's case 5), computed again with the oracle: a wrong one
// there would make fxhost check expect a wrong answer.
#include <gtest/gtest.h>

#include <string>

#include "host/calls/conversions.hpp"
#include "reference/platform_digest.hpp"
#include "tests/support/support.hpp"
#include "vectors/vectors.hpp"

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 0x20);
    return s;
}

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& d) {
    return lower(standin::to_hex(d));
}

TEST(DerivedValues, AgreeWithTheOracle) {
    using fxtest::bytes_of;
    const struct {
        const char* name;
        std::string value;
    } rows[] = {
        {"sha256_of_616263_text", hex(fxref::sha256(bytes_of("616263")))},
        {"sha256_of_6G_text", hex(fxref::sha256(bytes_of("6G")))},
        {"sha256_of_1024_a", hex(fxref::sha256(bytes_of(std::string(1024, 'a'))))},
    };
    // Every value in the file is one of these.
    ASSERT_EQ(fxvectors::derived_values().size(), std::size(rows));
    for (const auto& r : rows) EXPECT_EQ(fxvectors::derived(r.name), r.value) << r.name;
}

// RFC 4231 publishes case 5 truncated to 128 bits; the full tag the vectors
// hold is the oracle's, and begins with the published bits.
TEST(DerivedValues, Rfc4231Case5FullTag) {
    const auto& c = fxvectors::rfc4231_cases()[4];
    ASSERT_EQ(c.count, 5);
    EXPECT_EQ(c.mac, hex(fxref::hmac_sha256(c.key, c.data)));
    EXPECT_EQ(c.mac.substr(0, 32), "a3b6167473100ee06e0c796c2955552b");
}

}  // namespace
