// "MD5" of fxhsum, called through the implementation vector as a host calls it.
#include <gtest/gtest.h>

#include "reference/platform_digest.hpp"
#include "tests/support/support.hpp"
#include "vectors/vectors.hpp"

namespace {

// The tests share one bound library through the static pointer, since gtest builds a new fixture
// object for each test.
class Md5Function : public testing::Test {
protected:
    static void SetUpTestSuite() { b = new fxtest::bound("fxhsum"); }
    static void TearDownTestSuite() {
        delete b;
        b = nullptr;
    }
    // Binds again and drops what earlier tests recorded, so no test depends on the order they run
    // in.
    void SetUp() override {
        b->host->bind(b->lib);
        b->host->clear_recordings();
        b->host->clear_group_used();
    }

    // The digest as the function stores it into an ample, non-fixed result.
    static std::vector<std::uint8_t> md5_of(std::span<const std::uint8_t> data) {
        standin::args a;
        a.bytes(data);
        standin::result r(64, 0, false);
        EXPECT_EQ(b->call("MD5", a, r), fx::status_ok);
        return r.bytes();
    }

    static fxtest::bound* b;
};
fxtest::bound* Md5Function::b = nullptr;

TEST_F(Md5Function, Rfc1321Suite) {
    for (const auto& c : fxvectors::rfc1321_cases()) {
        std::string got = fxtest::upper_hex(md5_of(fxtest::bytes_of(c.message)));
        // The vectors spell their digests in lower case; tolower leaves the digits alone.
        for (auto& ch : got) ch = static_cast<char>(std::tolower(ch));
        EXPECT_EQ(got, c.digest) << '"' << c.message << '"';
    }
}

TEST_F(Md5Function, AgreesWithOracleOverEveryLengthUpTo3000AndLargeOnes) {
    const auto data = fxtest::pattern(3000, 11);
    // Each message is a prefix of the same buffer, from empty to all 3000 bytes. The ASSERT ends
    // the sweep at the first wrong length instead of reporting thousands.
    for (std::size_t n = 0; n <= data.size(); ++n) {
        const std::span<const std::uint8_t> m(data.data(), n);
        const auto want = fxref::md5(m);
        ASSERT_EQ(md5_of(m), std::vector<std::uint8_t>(want.begin(), want.end())) << "length " << n;
    }
    // 1 << 20 is a whole number of 64-byte blocks. The other length leaves 61 bytes over: with the
    // 0x80 byte and the 8-byte length that makes 70, so the padding spills into one more block.
    for (std::size_t n : {std::size_t{1} << 20, (std::size_t{5} << 20) + 61}) {
        const auto big = fxtest::pattern(n, 5);
        const auto want = fxref::md5(big);
        EXPECT_EQ(md5_of(big), std::vector<std::uint8_t>(want.begin(), want.end())) << n;
    }
}

TEST_F(Md5Function, TrailingBlanksAreDigested) {
    // If blanks were trimmed, the first two would give the digest of "abc" and the last that of an
    // empty message.
    for (const char* text : {"abc ", "abc   ", "   "}) {
        SCOPED_TRACE(testing::Message() << '"' << text << '"');
        const auto bytes = fxtest::bytes_of(text);
        const auto want = fxref::md5(bytes);
        EXPECT_EQ(md5_of(bytes), std::vector<std::uint8_t>(want.begin(), want.end()));
    }
}

// The storing rule and the length's low word: tests/library/test_rules.cpp.

}  // namespace
