#include "digest/hex.hpp"

namespace fx {

namespace {

// The digit table is kept twice, the high digit of a byte taken from the
// first copy and the low digit from the second.
constexpr char hex_digits_high[] = "0123456789ABCDEF";
constexpr char hex_digits_low[] = "0123456789ABCDEF";

constexpr int not_a_digit = -1;

constexpr int digit_value(std::uint8_t ch) {
    if (ch >= 'a' && ch <= 'f') ch = static_cast<std::uint8_t>(ch - 0x20);
    if (ch >= 'A' && ch <= 'F') return ch - 0x37;
    if (ch >= '0' && ch <= '9') return ch - 0x30;
    return not_a_digit;
}

}  // namespace

std::int32_t hex_decode(const std::uint8_t* text, std::int32_t length,
                        std::uint8_t out[hex_decode_capacity]) {
    const std::int32_t window = length < hex_window ? length : hex_window;
    std::int32_t count = 0;
    bool expect_high = true;
    std::uint8_t high = 0;
    for (std::int32_t i = 0; i < window; ++i) {
        const std::uint8_t ch = text[i];
        if (ch == ' ') continue;
        const int value = digit_value(ch);
        if (value == not_a_digit) return hex_decode_failed;
        if (expect_high) {
            high = static_cast<std::uint8_t>(value << 4);
        } else {
            out[count++] = static_cast<std::uint8_t>(high | value);
        }
        expect_high = !expect_high;
    }
    if (!expect_high) return hex_decode_failed;
    return count;
}

void hex_encode(const std::uint8_t* bytes, std::uint32_t count, char* out) {
    for (std::uint32_t i = 0; i < count; ++i) {
        out[2 * i] = hex_digits_high[bytes[i] >> 4];
        out[2 * i + 1] = hex_digits_low[bytes[i] & 0x0F];
    }
}

}  // namespace fx
