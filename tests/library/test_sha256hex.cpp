// "SHA256HEX" of fxdigest, called through the stand-in host: the indicator,
// hexadecimal input and its silent failures. Its storing rule and its
// lengths: tests/library/test_rules.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "blackbox/limits.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/conversions.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "tests/support/digest_support.hpp"
#include "tests/support/indicators.hpp"
#include "tests/support/support.hpp"

namespace {

using fxtest::sha256_hex;

// Calls "SHA256HEX" with argument 1 read as plain text or as hexadecimal and compares the stored
// text with the digest of the bytes that should have been read. Undecodable input must fail before
// any load and an extension fault after one load attempt; both return the same status silently, so
// the load count tells them apart. Successful calls go through text_of(), failing ones through
// expect_silent_failure().
class Sha256Hex : public fxtest::digest_function {
protected:
    Sha256Hex() : digest_function("SHA256HEX") {}
};

TEST_F(Sha256Hex, DigestsPlainText) {
    const std::string texts[] = {"", "abc", "abc   ", std::string(1000, 'x'),
                                 std::string(5000, 'y')};
    for (const auto& s : texts) {
        SCOPED_TRACE("length " + std::to_string(s.size()));
        standin::args a;
        a.text(s);
        EXPECT_EQ(text_of(a), sha256_hex(s));
    }
    // The published digest of "abc" (FIPS 180), from the library itself.
    standin::args abc;
    abc.text("abc");
    EXPECT_EQ(text_of(abc), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    fxtest::expect_extension_clean(ext());
}

// Which indicator values read argument 1 as hexadecimal text. "616263" is
// the hexadecimal text of "abc", so the result shows which way it was read.
TEST_F(Sha256Hex, Indicator) {
    const std::string as_hex = sha256_hex("abc");
    const std::string as_text = sha256_hex("616263");
    for (const auto& c : fxvectors::indicator_cases) {
        SCOPED_TRACE(c.name);
        standin::args a;
        a.text("616263");
        fxtest::push_indicator(a, c);
        // A table value other than 1 must fall back to plain text and still succeed, not fail the
        // call.
        EXPECT_EQ(text_of(a), c.up_to_1 == 1 ? as_hex : as_text);
    }
    // Argument 2 only counts when count is exactly 2.
    const struct {
        const char* name;
        void (*add)(standin::args&);  // pushes argument 2 (and may set the count)
    } counts[] = {
        {"1, but count 1", [](standin::args& a) { a.number(1.0).set_count(1); }},
        {"1, but count 3", [](standin::args& a) { a.number(1.0).number(1.0); }},
        {"absent", [](standin::args&) {}},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.name);
        standin::args a;
        a.text("616263");
        // Runs once argument 1 is in place, so the number becomes argument 2; the first row then
        // lowers the count, which leaves the number there but uncounted.
        c.add(a);
        EXPECT_EQ(text_of(a), as_text);
    }
    fxtest::expect_extension_clean(ext());
}

TEST_F(Sha256Hex, HexInput) {
    const auto big = fxtest::pattern(1500, 3);
    const std::string big_hex = standin::to_hex(big);  // 3000 digits
    // Only a window at the start of the text is read as hexadecimal, so the expected digest covers
    // just these leading bytes. The size of big must not drop below hex_window_bytes, or this
    // range would run past its end.
    const std::vector<std::uint8_t> window_bytes(
        big.begin(), big.begin() + static_cast<std::ptrdiff_t>(fxlimits::hex_window_bytes));
    struct hex_case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Blanks are skipped even between the two digits of a byte: "6 2" still gives 0x62. What
    // follows a full window is ignored, even when it is invalid.
    const hex_case cases[] = {
        {"lowercase", "616263", sha256_hex("abc")},
        {"mixed case and blanks", " 61 6 2 6 3 ", sha256_hex("abc")},
        {"empty", "", sha256_hex("")},
        {"blanks only", "   ", sha256_hex("")},
        {"bytes that are not text", "00FF80", sha256_hex(std::string("\x00\xFF\x80", 3))},
        {"longer than the window", big_hex, sha256_hex(window_bytes)},
        {"window full, invalid after it", big_hex.substr(0, fxlimits::hex_window) + "ZZ",
         sha256_hex(window_bytes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::args a;
        a.text(c.text).number(1.0);
        EXPECT_EQ(text_of(a), c.expected);
    }
    // Nothing is read as hexadecimal without the indicator: "6G" is plain.
    standin::args plain;
    plain.text("6G").number(0.0);
    EXPECT_EQ(text_of(plain), sha256_hex("6G"));
    fxtest::expect_extension_clean(ext());
}

TEST_F(Sha256Hex, InvalidHexFailsBeforeAnyLoad) {
    const std::string window(fxlimits::hex_window, 'a');
    // An odd number of digits, a prefix, a sign and a tab are refused. A blank uses up a place in
    // the window, so the one before the full window pushes the last digit out and leaves an odd
    // count; the last text has its bad character in the window's final place.
    const std::string texts[] = {
        "6G", "ABC", "0x12",       "AB\tCD",
        "-1", "A",   " " + window, window.substr(0, fxlimits::hex_window - 1) + "G"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 16));
        standin::args a;
        a.text(text).number(1.0);
        fxtest::expect_silent_failure(b, "SHA256HEX", a, fx::status_invalid_input);
    }
}

TEST_F(Sha256Hex, ExtensionFailuresAreSilent) {
    for (const auto& fault : fxtest::every_ext_fault()) {
        for (const bool hex : {false, true}) {
            SCOPED_TRACE(std::string(fault.name) + (hex ? ", hex input" : ""));
            ext().counters.reset();
            ext().faults = fault.faults;
            standin::args a;
            // Valid in both readings, so the hexadecimal case gets past decoding and fails in the
            // extension as the plain one does.
            a.text("616263");
            if (hex) a.number(1.0);
            // One load attempt means no retry, and the status is status_invalid_input where
            // "SHA256" returns status_digest_failed.
            fxtest::expect_silent_failure(b, "SHA256HEX", a, fx::status_invalid_input, 1);
        }
    }
}

}  // namespace
