// The hexadecimal codec: what it accepts, where it stops reading, and that
// encoding and decoding undo each other.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "digest/hex.hpp"
#include "host/calls/conversions.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// The hexadecimal digits among the characters the decoder may read.
std::int32_t digits_in_window(std::string_view text) {
    std::int32_t n = 0;
    for (char c : text.substr(0, fx::hex_window))
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) ++n;
    return n;
}

// Runs the decoder into an exactly sized heap buffer, so that a write past
// 1024 bytes is an error under the address sanitizer. nullopt on failure.
std::optional<bytes> decode(std::string_view text) {
    auto out = std::make_unique<std::uint8_t[]>(fx::hex_decode_capacity);
    const auto n = fx::hex_decode(reinterpret_cast<const std::uint8_t*>(text.data()),
                                  static_cast<std::int32_t>(text.size()), out.get());
    if (n == fx::hex_decode_failed) return std::nullopt;
    // A success writes one byte for each two digits in the window, counted
    // here apart from the decoder.
    EXPECT_EQ(n, digits_in_window(text) / 2);
    return bytes(out.get(), out.get() + n);
}

std::string digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "0123456789abcdefFEDCBA"[i % 22];
    return s;
}

struct decode_case {
    const char* name;
    std::string text;
    std::optional<bytes> expected;  // nullopt: the decode fails
};

void expect_decodes(std::span<const decode_case> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = decode(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
}

TEST(HexDecode, Cases) {
    using namespace std::string_literals;
    const decode_case cases[] = {
        {"empty", "", bytes{}},
        {"blanks only", "    ", bytes{}},
        {"one blank", " ", bytes{}},
        {"mixed case", "0a1B", bytes{0x0A, 0x1B}},
        {"every digit", "0123456789abcdefABCDEF",
         bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
        {"blank inside a pair", "A B", bytes{0xAB}},
        {"blanks inside every pair", "1 2 3 4", bytes{0x12, 0x34}},
        {"blank between pairs", "AB CD", bytes{0xAB, 0xCD}},
        {"leading and trailing blanks", "  ab  cd  ", bytes{0xAB, 0xCD}},
        {"odd number of digits", "ABC", std::nullopt},
        {"one digit", "A", std::nullopt},
        {"odd once blanks are skipped", "A BC ", std::nullopt},
        {"prefix 0x", "0x12", std::nullopt},
        {"letter past F", "6G", std::nullopt},
        {"letter past f", "6g", std::nullopt},
        {"tab", "AB\tCD", std::nullopt},
        {"leading tab", "\tAB", std::nullopt},
        {"hyphen", "AB-CD", std::nullopt},
        {"plus sign", "+1", std::nullopt},
        {"NUL", "AB\0CD"s, std::nullopt},
        {"trailing NUL", "AB\0"s, std::nullopt},
        {"byte 0x80", "A\x80", std::nullopt},
        {"byte 0xFF",
         "\xFF"
         "AB",
         std::nullopt},
        {"newline", "AB\n", std::nullopt},
        {"colon (just past 9)", "1:", std::nullopt},
        {"at sign (just before A)", "@1", std::nullopt},
        {"grave (just before a)", "`1", std::nullopt},
        {"slash (just before 0)", "/1", std::nullopt},
        {"invalid after a complete pair", "ABz", std::nullopt},
    };
    expect_decodes(cases);
}

// Every byte value, doubled: a digit gives one byte, a blank none, anything
// else fails.
TEST(HexDecode, EveryByteValue) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const char ch = static_cast<char>(b);
        const auto got = decode(std::string(2, ch));
        int value = -1;
        if (b >= '0' && b <= '9') value = b - '0';
        if (b >= 'A' && b <= 'F') value = b - 'A' + 10;
        if (b >= 'a' && b <= 'f') value = b - 'a' + 10;
        if (value >= 0) {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, bytes{static_cast<std::uint8_t>(value * 17)});
        } else if (b == ' ') {
            ASSERT_TRUE(got);
            EXPECT_TRUE(got->empty());
        } else {
            EXPECT_FALSE(got);
        }
    }
}

TEST(HexDecode, ExaminesOnlyTheFirst2048Characters) {
    const std::string full = digits(2048);
    const bytes expected = standin::from_hex(full);
    ASSERT_EQ(expected.size(), 1024u);

    const decode_case cases[] = {
        {"2048 digits", full, expected},
        {"2048 digits, then ZZ", full + "ZZ", expected},
        {"2048 digits, then a tab", full + "\t", expected},
        {"2049 digits", full + "7", expected},
        {"4000 digits", full + digits(1952), expected},
        {"2047 digits and a blank, then a digit", full.substr(0, 2047) + " 7", std::nullopt},
        {"one blank, then 2048 digits", " " + full, std::nullopt},
        {"2046 digits and 2 blanks, then 2 digits",
         full.substr(0, 1023) + "  " + full.substr(1023, 1023) + "AB",
         standin::from_hex(full.substr(0, 2046))},
        {"invalid character at position 2048", full.substr(0, 2047) + "Z" + "00", std::nullopt},
    };
    expect_decodes(cases);
}

// The text sits at the very end of an exactly sized heap block and the
// length claims far more: a read past the window would leave the block,
// which the address sanitizer reports (elsewhere the result still shows it).
TEST(HexDecode, NeverReadsPastTheWindow) {
    const std::string full = digits(2048);
    auto block = std::make_unique<std::uint8_t[]>(full.size());
    std::copy(full.begin(), full.end(), block.get());
    std::array<std::uint8_t, fx::hex_decode_capacity> out{};
    for (const std::int32_t length : {2049, 4096, INT32_MAX}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(fx::hex_decode(block.get(), length, out.data()), fx::hex_decode_capacity);
        EXPECT_EQ(bytes(out.begin(), out.end()), standin::from_hex(full));
    }
}

TEST(HexDecode, ShortTextIsReadOnlyOverItsLength) {
    // A 2-byte block holding "AB": the length stops the decoder, not a
    // terminator.
    auto block = std::make_unique<std::uint8_t[]>(2);
    block[0] = 'A';
    block[1] = 'B';
    std::array<std::uint8_t, fx::hex_decode_capacity> out{};
    ASSERT_EQ(fx::hex_decode(block.get(), 2, out.data()), 1);
    EXPECT_EQ(out[0], 0xAB);
    // A length of 1 sees just "A": odd.
    EXPECT_EQ(fx::hex_decode(block.get(), 1, out.data()), fx::hex_decode_failed);
}

TEST(HexDecode, NegativeOrZeroLengthIsEmpty) {
    std::array<std::uint8_t, fx::hex_decode_capacity> out{};
    out.fill(0x5A);
    // Nothing is read, so even a null text is fine.
    for (const std::int32_t length : {0, -1, -2048, INT32_MIN}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(fx::hex_decode(nullptr, length, out.data()), 0);
    }
    EXPECT_EQ(out[0], 0x5A);
}

TEST(HexEncode, UppercaseDigitsHighNibbleFirst) {
    const std::uint8_t in[] = {0x00, 0x0F, 0xAB};
    char out[7];
    out[6] = '#';
    fx::hex_encode(in, 3, out);
    EXPECT_EQ(std::string_view(out, 6), "000FAB");
    EXPECT_EQ(out[6], '#');  // exactly two characters per byte
}

TEST(HexEncode, CountZeroWritesNothing) {
    char out[2] = {'#', '#'};
    fx::hex_encode(nullptr, 0, out);
    EXPECT_EQ(out[0], '#');
}

TEST(HexCodec, AllByteValuesRoundTrip) {
    bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    std::string text(512, '\0');
    fx::hex_encode(all.data(), 256, text.data());
    EXPECT_EQ(text, standin::to_hex(all));

    const auto back = decode(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, all);

    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 0x20);
    const auto back_lower = decode(lower);
    ASSERT_TRUE(back_lower);
    EXPECT_EQ(*back_lower, all);
}

}  // namespace
