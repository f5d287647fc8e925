// "MD5" of fxhsum, called through the implementation vector as a host calls it.
#include <gtest/gtest.h>

#include "tests/oracle.hpp"
#include "tests/support.hpp"
#include "tests/vectors.hpp"

namespace {

class Md5Function : public testing::Test {
protected:
    static void SetUpTestSuite() { b = new fxtest::bound("fxhsum"); }
    static void TearDownTestSuite() {
        delete b;
        b = nullptr;
    }
    void SetUp() override {
        b->host->bind(b->lib);
        b->host->clear_recordings();
        b->host->clear_group_used();
    }

    // The digest as the function stores it into an ample, non-fixed result.
    static std::vector<std::uint8_t> md5_of(std::span<const std::uint8_t> data) {
        fxhost::args a;
        a.bytes(data);
        fxhost::result r(64, 0, false);
        EXPECT_EQ(b->call("MD5", a, r), fx::status_ok);
        return r.bytes();
    }

    static fxtest::bound* b;
};
fxtest::bound* Md5Function::b = nullptr;

TEST_F(Md5Function, Rfc1321Suite) {
    for (const auto& c : fxtest::rfc1321_cases()) {
        std::string got = fxtest::upper_hex(md5_of(fxtest::bytes_of(c.message)));
        for (auto& ch : got) ch = static_cast<char>(std::tolower(ch));
        EXPECT_EQ(got, c.digest) << '"' << c.message << '"';
    }
}

TEST_F(Md5Function, AgreesWithOracleOverEveryLengthUpTo3000AndLargeOnes) {
    const auto data = fxtest::pattern(3000, 11);
    for (std::size_t n = 0; n <= data.size(); ++n) {
        const std::span<const std::uint8_t> m(data.data(), n);
        const auto want = fxtest::oracle::md5(m);
        ASSERT_EQ(md5_of(m), std::vector<std::uint8_t>(want.begin(), want.end())) << "length " << n;
    }
    for (std::size_t n : {std::size_t{1} << 20, (std::size_t{5} << 20) + 61}) {
        const auto big = fxtest::pattern(n, 5);
        const auto want = fxtest::oracle::md5(big);
        EXPECT_EQ(md5_of(big), std::vector<std::uint8_t>(want.begin(), want.end())) << n;
    }
}

TEST_F(Md5Function, TrailingBlanksAreDigested) {
    EXPECT_NE(md5_of(fxtest::bytes_of("abc")), md5_of(fxtest::bytes_of("abc ")));
}

// The blank-padding rule with a 16-byte digest; "MD5" always answers 0 and
// uses nothing of the host.
TEST_F(Md5Function, StoresUnderTheBlankPaddingRule) {
    const struct {
        std::int64_t capacity, length;
        std::int64_t length_after;
        std::size_t digest_bytes, blanks;
    } cases[] = {
        {16, 16, 16, 16, 0}, {20, 20, 20, 16, 4}, {20, 0, 16, 16, 0},
        {20, 7, 16, 16, 0},  {8, 8, 8, 8, 0},     {8, 0, 8, 8, 0},
        {8, 30, 8, 8, 0},    {0, 0, 0, 0, 0},     {0, 4, 0, 0, 0},
    };
    const auto digest = md5_of(fxtest::bytes_of("abc"));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " length " << c.length);
        fxhost::args a;
        a.text("abc");
        fxhost::result r(c.capacity, c.length, true, 0, 0xEE);
        EXPECT_EQ(b->call("MD5", a, r), fx::status_ok);
        EXPECT_EQ(r.buf().length, c.length_after);
        const auto held = r.bytes(c.capacity);
        for (std::size_t i = 0; i < held.size(); ++i) {
            const std::uint8_t want = i < c.digest_bytes              ? digest[i]
                                      : i < c.digest_bytes + c.blanks ? ' '
                                                                      : 0xEE;
            ASSERT_EQ(held[i], want) << "byte " << i;
        }
        EXPECT_TRUE(r.grows().empty());
    }
    EXPECT_TRUE(b->host->allocations().empty());
    EXPECT_TRUE(b->host->service_calls().empty());
    for (auto flag : b->host->group_used()) EXPECT_EQ(flag, 0);
}

// Only the low 32 bits of a length reach the engine.
TEST_F(Md5Function, LengthIsTakenModulo4GiB) {
    const auto abc = fxtest::bytes_of("abc");
    fxhost::args a;
    a.raw_char((std::int64_t{1} << 32) + 3, abc.data());
    fxhost::result r(16, 0);
    EXPECT_EQ(b->call("MD5", a, r), fx::status_ok);
    EXPECT_EQ(r.bytes(), md5_of(abc));
}

}  // namespace
