// "SHA256HEX" of fxdigest, called through the stand-in host: the indicator,
// hexadecimal input, the sized storing rule with growth, and its silent
// failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "tests/digest_support.hpp"
#include "tests/support.hpp"

namespace {

using fxtest::sha256_hex;

class Sha256Hex : public ::testing::Test {
protected:
    fx::status call(fxhost::args& a, fxhost::result& r) { return b.call("SHA256HEX", a, r); }

    // The text of a successful call, into a plain result of capacity 64.
    std::string text_of(fxhost::args& a) {
        fxhost::result r(64, 0);
        EXPECT_EQ(call(a, r), fx::status_ok);
        EXPECT_EQ(r.buf().length, 64);
        return r.text();
    }

    fxhost::host& host() { return *b.host; }
    fxhost::extension& ext() { return b.host->ext; }

    fxtest::bound b{"fxdigest"};
};

TEST_F(Sha256Hex, DigestsPlainText) {
    const std::string texts[] = {"", "abc", "abc   ", std::string(1000, 'x'),
                                 std::string(5000, 'y')};
    for (const auto& s : texts) {
        SCOPED_TRACE("length " + std::to_string(s.size()));
        fxhost::args a;
        a.text(s);
        EXPECT_EQ(text_of(a), sha256_hex(s));
    }
    EXPECT_EQ(sha256_hex("abc"),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    fxtest::expect_extension_clean(ext());
}

// Which indicator values read argument 1 as hexadecimal text. "616263" is
// the hexadecimal text of "abc", so the result shows which way it was read.
TEST_F(Sha256Hex, Indicator) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct indicator_case {
        const char* name;
        void (*add)(fxhost::args&);  // pushes argument 2 (and may set the count)
        bool hex;
    };
    const indicator_case cases[] = {
        {"1", [](fxhost::args& a) { a.number(1.0); }, true},
        {"0", [](fxhost::args& a) { a.number(0.0); }, false},
        {"-0.0", [](fxhost::args& a) { a.number(-0.0); }, false},
        {"0.5", [](fxhost::args& a) { a.number(0.5); }, false},
        {"0.999", [](fxhost::args& a) { a.number(0.999); }, false},
        {"just below 1", [](fxhost::args& a) { a.number(0.9999999999999999); }, false},
        {"just above 1", [](fxhost::args& a) { a.number(1.0000000000000002); }, false},
        {"1.5", [](fxhost::args& a) { a.number(1.5); }, false},
        {"2", [](fxhost::args& a) { a.number(2.0); }, false},
        {"3", [](fxhost::args& a) { a.number(3.0); }, false},
        {"-1", [](fxhost::args& a) { a.number(-1.0); }, false},
        {"+inf", [](fxhost::args& a) { a.number(inf); }, false},
        {"-inf", [](fxhost::args& a) { a.number(-inf); }, false},
        {"NaN", [](fxhost::args& a) { a.number(nan); }, false},
        {"negative quiet NaN", [](fxhost::args& a) { a.number_bits(0xFFF8000000000000ULL); },
         false},
        {"missing value", [](fxhost::args& a) { a.missing(); }, false},
        {"missing value, all bits set",
         [](fxhost::args& a) { a.number_bits(0xFFFFFFFFFFFFFFFFULL); }, false},
        {"missing value, low bits 1", [](fxhost::args& a) { a.number_bits(0xFFFF000000000001ULL); },
         false},
        {"null pointer", [](fxhost::args& a) { a.null_number(); }, false},
        // Argument 2 only counts when count is exactly 2.
        {"1, but count 1", [](fxhost::args& a) { a.number(1.0).set_count(1); }, false},
        {"1, but count 3", [](fxhost::args& a) { a.number(1.0).number(1.0); }, false},
        {"absent", [](fxhost::args&) {}, false},
    };
    const std::string as_hex = sha256_hex("abc");
    const std::string as_text = sha256_hex("616263");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fxhost::args a;
        a.text("616263");
        c.add(a);
        EXPECT_EQ(text_of(a), c.hex ? as_hex : as_text);
    }
    fxtest::expect_extension_clean(ext());
}

TEST_F(Sha256Hex, HexInput) {
    const auto big = fxtest::pattern(1500, 3);
    const std::string big_hex = fxhost::to_hex(big);  // 3000 digits
    const std::vector<std::uint8_t> first_1024(big.begin(), big.begin() + 1024);
    struct hex_case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const hex_case cases[] = {
        {"lowercase", "616263", sha256_hex("abc")},
        {"mixed case and blanks", " 61 6 2 6 3 ", sha256_hex("abc")},
        {"empty", "", sha256_hex("")},
        {"blanks only", "   ", sha256_hex("")},
        {"bytes that are not text", "00FF80", sha256_hex(std::string("\x00\xFF\x80", 3))},
        {"longer than the window", big_hex, sha256_hex(first_1024)},
        {"window full, invalid after it", big_hex.substr(0, 2048) + "ZZ", sha256_hex(first_1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fxhost::args a;
        a.text(c.text).number(1.0);
        EXPECT_EQ(text_of(a), c.expected);
    }
    // Nothing is read as hexadecimal without the indicator: "6G" is plain.
    fxhost::args plain;
    plain.text("6G").number(0.0);
    EXPECT_EQ(text_of(plain), sha256_hex("6G"));
    fxtest::expect_extension_clean(ext());
}

TEST_F(Sha256Hex, InvalidHexFailsBeforeAnyLoad) {
    const std::string window(2048, 'a');
    const std::string texts[] = {"6G", "ABC", "0x12",       "AB\tCD",
                                 "-1", "A",   " " + window, window.substr(0, 2047) + "G"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 16));
        fxhost::args a;
        a.text(text).number(1.0);
        fxhost::result r(64, 0);
        const fxtest::result_snapshot before(r);
        host().clear_group_used();
        EXPECT_EQ(call(a, r), fx::status_invalid_input);
        before.expect_unchanged(r);
        EXPECT_EQ(fxtest::load_calls(ext()), 0);
        fxtest::expect_no_host_services(host());
    }
}

// The sized rule: reserve first (growing in 1024-byte steps, never past the
// capacity), then store min(capacity, 64) characters; never padded.
TEST_F(Sha256Hex, StoringRule) {
    struct store_case {
        const char* name;
        std::int64_t capacity;
        std::int64_t length;  // on entry
        bool growable;
        std::int64_t reserved;  // on entry
        std::int64_t grow_to;   // the one growth expected, 0 for none
        std::int64_t reserved_after;
    };
    const store_case cases[] = {
        {"capacity 5000", 5000, 0, true, 0, 1024, 1024},
        {"capacity 100", 100, 0, true, 0, 100, 100},
        {"capacity 64", 64, 0, true, 0, 64, 64},
        {"capacity 10", 10, 0, true, 0, 10, 10},
        {"capacity 5000, 64 reserved", 5000, 0, true, 64, 0, 64},
        {"capacity 5000, 63 reserved", 5000, 0, true, 63, 1024, 1024},
        {"capacity 100, fixed", 100, 100, true, 0, 100, 100},
        {"capacity 100, fixed, cannot grow", 100, 100, false, 0, 0, 100},
        {"capacity 200, cannot grow", 200, 7, false, 0, 0, 200},
        {"capacity 10, cannot grow", 10, 10, false, 0, 0, 10},
        {"capacity 0", 0, 0, true, 0, 0, 0},
    };
    const std::string expected = sha256_hex("store me");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fxhost::args a;
        a.text("store me");
        fxhost::result r(c.capacity, c.length, c.growable, c.reserved);
        ASSERT_EQ(call(a, r), fx::status_ok);
        const std::int64_t n = std::min<std::int64_t>(c.capacity, 64);
        EXPECT_EQ(r.buf().length, n);
        EXPECT_EQ(r.text(), expected.substr(0, static_cast<std::size_t>(n)));
        fxtest::expect_fill(r, n, c.capacity);  // nothing after the text
        EXPECT_EQ(r.buf().reserved, c.reserved_after);
        if (c.grow_to == 0) {
            EXPECT_TRUE(r.grows().empty());
        } else {
            ASSERT_EQ(r.grows().size(), 1u);
            EXPECT_EQ(r.grows()[0].size, c.grow_to);
            EXPECT_EQ(r.grows()[0].flags, fx::grow_flags);
        }
        EXPECT_EQ(r.stray_op_calls(), 0);
    }
    fxtest::expect_extension_clean(ext());
}

TEST_F(Sha256Hex, GrowFailure) {
    fxhost::args a;
    a.text("abc");
    fxhost::result r(5000, 17, true, 0);
    r.fail_grow = true;
    EXPECT_EQ(call(a, r), fx::status_grow_failed);
    ASSERT_EQ(r.grows().size(), 1u);
    EXPECT_EQ(r.grows()[0].size, 1024);
    EXPECT_EQ(r.buf().data, nullptr);
    EXPECT_EQ(r.buf().length, 17);
    EXPECT_EQ(r.buf().reserved, 1024);
    // The digest was done and given back before the result was reserved.
    EXPECT_EQ(ext().loads.load(), 1);
    fxtest::expect_extension_clean(ext());
    EXPECT_TRUE(host().messages().empty());
}

TEST_F(Sha256Hex, ExtensionFailuresAreSilent) {
    for (const auto& fault : fxtest::ext_faults()) {
        for (const bool hex : {false, true}) {
            SCOPED_TRACE(std::string(fault.name) + (hex ? ", hex input" : ""));
            ext().reset_counters();
            host().clear_recordings();
            host().clear_group_used();
            fault.apply(ext());
            fxhost::args a;
            a.text("616263");
            if (hex) a.number(1.0);
            fxhost::result r(64, 0);
            const fxtest::result_snapshot before(r);
            EXPECT_EQ(call(a, r), fx::status_invalid_input);
            before.expect_unchanged(r);
            EXPECT_EQ(fxtest::load_calls(ext()), 1);
            fxtest::expect_extension_clean(ext());
            fxtest::expect_no_host_services(host());
        }
    }
}

// Lengths count in 32 bits. One whose low 32 bits are negative is refused
// before anything is loaded and before any byte is read: data is a 3-byte
// block, which the address sanitizer guards.
TEST_F(Sha256Hex, NegativeCountIsRefused) {
    const std::vector<std::uint8_t> data = {'a', 'b', 'c'};
    for (const std::int64_t length : {0x8000'0000LL, 0xFFFF'FFFFLL, 0x1'8000'0000LL, -1LL}) {
        for (const bool hex : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (hex ? ", hex input" : ""));
            fxhost::args a;
            a.raw_char(length, data.data());
            if (hex) a.number(1.0);
            fxhost::result r(64, 0);
            const fxtest::result_snapshot before(r);
            EXPECT_EQ(call(a, r), fx::status_invalid_input);
            before.expect_unchanged(r);
            EXPECT_EQ(fxtest::load_calls(ext()), 0);
        }
    }
}

TEST_F(Sha256Hex, OnlyTheLow32BitsOfTheLengthCount) {
    const std::vector<std::uint8_t> data = {'a', 'b', 'c'};
    fxhost::args a;
    a.raw_char(0x1'0000'0003LL, data.data());
    EXPECT_EQ(text_of(a), sha256_hex("abc"));
    EXPECT_EQ(ext().last_update_count.load(), 3u);

    const std::vector<std::uint8_t> digits = {'6', '1', '6', '2', '6', '3'};
    fxhost::args h;
    h.raw_char(0x7'0000'0006LL, digits.data()).number(1.0);
    EXPECT_EQ(text_of(h), sha256_hex("abc"));
}

}  // namespace
