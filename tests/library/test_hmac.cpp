// "SHA256HMACHEX" of fxdigest, called through the stand-in host: published
// vectors, the key and message limits, the indicator, and the silent failures
// at each of its digests. Its agreement with an independent HMAC over every
// key and message length is the Lengths group's (blackbox/groups/lengths.cpp);
// its storing rule and its lengths: tests/library/test_rules.cpp.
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
#include "reference/platform_digest.hpp"
#include "tests/support/digest_support.hpp"
#include "tests/support/indicators.hpp"
#include "tests/support/support.hpp"
#include "vectors/vectors.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
using fxtest::hmac_hex;

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 0x20);
    return s;
}

std::string lower_hex(const bytes& b) {
    std::string s = standin::to_hex(b);
    for (char& c : s)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 0x20);
    return s;
}

bytes first(const bytes& b, std::size_t n) {
    return {b.begin(), b.begin() + std::min(n, b.size())};
}

class Hmac : public fxtest::digest_function {
protected:
    Hmac() : digest_function("SHA256HMACHEX") {}

    // HMAC of plain key and message bytes, as the library computes it.
    std::string mac(const bytes& key, const bytes& message) {
        standin::args a;
        a.bytes(key).bytes(message);
        return text_of(a);
    }
};

TEST_F(Hmac, Rfc4231Vectors) {
    for (const auto& c : fxvectors::rfc4231_cases()) {
        SCOPED_TRACE("case " + std::to_string(c.count));
        const std::string expected = upper(c.mac);
        standin::args plain;
        plain.bytes(c.key).bytes(c.data).number(0.0);
        EXPECT_EQ(text_of(plain), expected);

        standin::args hex;
        hex.text(lower_hex(c.key)).text(lower_hex(c.data)).number(3.0);
        EXPECT_EQ(text_of(hex), expected);
    }
    fxtest::expect_extension_clean(ext());
}

// Arguments 1 and 2 both hold hexadecimal text, so the result shows which of
// them the indicator had read as hexadecimal.
TEST_F(Hmac, Indicator) {
    const bytes key = fxtest::bytes_of("Jefe");
    const bytes message = fxtest::bytes_of("what do ya want for nothing?");
    const std::string key_text = lower_hex(key);
    const std::string message_text = standin::to_hex(message);
    // The HMAC of the key and message as read with these options.
    auto expected = [&](std::uint32_t options) {
        const bytes k = options & 2 ? key : fxtest::bytes_of(key_text);
        const bytes m = options & 1 ? message : fxtest::bytes_of(message_text);
        return hmac_hex(k, m);
    };
    for (const auto& c : fxvectors::indicator_cases) {
        SCOPED_TRACE(c.name);
        standin::args a;
        a.text(key_text).text(message_text);
        fxtest::push_indicator(a, c);
        EXPECT_EQ(text_of(a), expected(c.up_to_3));
    }
    // Argument 3 only counts when count is exactly 3.
    const struct {
        const char* name;
        void (*add)(standin::args&);  // pushes argument 3 (and may set the count)
    } counts[] = {
        {"two arguments", [](standin::args&) {}},
        {"3, but count 2", [](standin::args& a) { a.number(3.0).set_count(2); }},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.name);
        standin::args a;
        a.text(key_text).text(message_text);
        c.add(a);
        EXPECT_EQ(text_of(a), expected(0));
    }
    fxtest::expect_extension_clean(ext());
}

TEST_F(Hmac, KeysUpTo64BytesAreUsedDirectlyLongerOnesDigested) {
    const bytes message = fxtest::bytes_of("message");
    struct key_case {
        std::size_t length;
        int loads;
    };
    for (const auto& c : {key_case{0, 2}, key_case{1, 2}, key_case{63, 2}, key_case{64, 2},
                          key_case{65, 3}, key_case{200, 3}, key_case{5000, 3}}) {
        SCOPED_TRACE("key length " + std::to_string(c.length));
        const bytes key = fxtest::pattern(c.length, 21);
        ext().counters.reset();
        const std::string got = mac(key, message);
        EXPECT_EQ(ext().counters.loads.load(), c.loads);
        EXPECT_EQ(got, hmac_hex(key, message));
        if (c.length > 64) {
            // The same as keying with the key's digest.
            const auto d = fxref::sha256(key);
            EXPECT_EQ(got, mac(bytes(d.begin(), d.end()), message));
        }
    }
    // An empty key is a key of 64 zero bytes.
    EXPECT_EQ(mac({}, message), mac(bytes(64, 0), message));
    fxtest::expect_extension_clean(ext());
}

TEST_F(Hmac, MessageCountsUpToItsLimit) {
    const bytes key = fxtest::bytes_of("key");
    const bytes message = fxtest::pattern(5000, 31);
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, fxlimits::hmac_message_limit - 1,
                                fxlimits::hmac_message_limit, fxlimits::hmac_message_limit + 1,
                                std::size_t{1024}, std::size_t{5000}}) {
        SCOPED_TRACE("message length " + std::to_string(n));
        EXPECT_EQ(mac(key, first(message, n)),
                  hmac_hex(key, first(message, std::min(n, fxlimits::hmac_message_limit))));
    }
}

TEST_F(Hmac, HexArgumentsCountUpToTheirFirst2048Digits) {
    const bytes data = fxtest::pattern(1500, 41);
    const std::string text = standin::to_hex(data);  // 3000 digits
    const bytes key = fxtest::bytes_of("key");
    struct hex_case {
        const char* name;
        std::string key;
        std::string message;
        double indicator;
        std::string expected;
    };
    const hex_case cases[] = {
        {"message of 2048 digits", "key", text.substr(0, fxlimits::hex_window), 1.0,
         hmac_hex(key, first(data, fxlimits::hmac_message_limit))},
        {"message of 3000 digits", "key", text, 1.0,
         hmac_hex(key, first(data, fxlimits::hmac_message_limit))},
        {"message of 2048 digits, then junk", "key", text.substr(0, fxlimits::hex_window) + "junk",
         1.0, hmac_hex(key, first(data, fxlimits::hmac_message_limit))},
        {"key of 2048 digits", text.substr(0, fxlimits::hex_window), "abc", 2.0,
         hmac_hex(first(data, fxlimits::hex_window_bytes), fxtest::bytes_of("abc"))},
        {"key of 3000 digits", text, "abc", 2.0,
         hmac_hex(first(data, fxlimits::hex_window_bytes), fxtest::bytes_of("abc"))},
        {"empty hex key and message", "", "", 3.0, hmac_hex({}, {})},
        {"blanks as key and message", "  ", " ", 3.0, hmac_hex({}, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::args a;
        a.text(c.key).text(c.message).number(c.indicator);
        EXPECT_EQ(text_of(a), c.expected);
    }
    fxtest::expect_extension_clean(ext());
}

TEST_F(Hmac, InvalidHexFailsBeforeAnyLoad) {
    struct invalid_case {
        const char* name;
        std::string key;
        std::string message;
        double indicator;
    };
    const std::string long_key(100, 'k');  // would be digested first
    const invalid_case cases[] = {
        {"key with G", "6G", "00", 2.0},
        {"key with G, both hex", "0G", "00", 3.0},
        {"key of odd length", "ABC", "00", 3.0},
        {"invalid key, invalid message", "xx", "yy", 3.0},
        {"message with G", "00", "6G", 1.0},
        {"message with G, both hex", "00", "6G", 3.0},
        {"message with a tab", "key", "AB\tCD", 1.0},
        {"message of odd length, long plain key", long_key, "ABC", 1.0},
        {"message with G past 2047 digits", "k", std::string(2047, 'a') + "G", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::args a;
        a.text(c.key).text(c.message).number(c.indicator);
        fxtest::expect_silent_failure(b, "SHA256HMACHEX", a, fx::status_invalid_input);
    }
}

// A failure at any one of the (up to three) digests ends the call silently:
// that digest is cleaned up and no further one is started.
TEST_F(Hmac, ExtensionFailureAtEachDigest) {
    struct key_case {
        const char* name;
        bytes key;
        int digests;
    };
    const key_case keys[] = {
        {"short key", fxtest::bytes_of("key"), 2},
        {"long key", fxtest::pattern(65, 5), 3},
    };
    for (const auto& k : keys) {
        for (const auto& fault : fxtest::every_ext_fault()) {
            for (int n = 0; n <= k.digests; ++n) {  // 0: every digest fails
                SCOPED_TRACE(std::string(k.name) + ", " + fault.name + ", digest " +
                             std::to_string(n));
                ext().counters.reset();
                ext().faults = fault.faults.on_load_number(n);
                standin::args a;
                a.bytes(k.key).text("message");
                fxtest::expect_silent_failure(b, "SHA256HMACHEX", a, fx::status_invalid_input,
                                              n == 0 ? 1 : n);
            }
        }
    }
    // And the same call succeeds once nothing fails.
    ext().faults = {};
    ext().counters.reset();
    EXPECT_EQ(mac(keys[1].key, fxtest::bytes_of("message")),
              hmac_hex(keys[1].key, fxtest::bytes_of("message")));
    EXPECT_EQ(ext().counters.loads.load(), 3);
}

}  // namespace
