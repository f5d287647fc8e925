#include "digest/hex.hpp"

namespace fx {

namespace {

// The vector encode below forms the digits arithmetically; the table serves
// the bytes that do not fill a vector.
constexpr char hex_digits[] = "0123456789ABCDEF";

// What each byte means to the decoder, looked up in one read: a digit's
// value, a blank, or anything else.
constexpr std::uint8_t is_blank = 0x10;
constexpr std::uint8_t is_other = 0xFF;

constexpr std::uint8_t classify(unsigned ch) {
    if (ch == ' ') return is_blank;
    if (ch >= 'a' && ch <= 'f') ch -= 0x20;
    if (ch >= 'A' && ch <= 'F') return static_cast<std::uint8_t>(ch - 0x37);
    if (ch >= '0' && ch <= '9') return static_cast<std::uint8_t>(ch - 0x30);
    return is_other;
}

struct decode_table {
    std::uint8_t value[256];
};

constexpr decode_table make_decode_table() {
    decode_table t{};
    for (unsigned ch = 0; ch < 256; ++ch) t.value[ch] = classify(ch);
    return t;
}

constexpr decode_table decode_values = make_decode_table();

// Generic vectors rather than intrinsics: the intrinsic headers reach for the
// C library, and these compile to the same SSE2 (part of every x86-64, so no
// dispatch) with GCC and Clang alike.
using u8x16 = std::uint8_t __attribute__((vector_size(16)));

// The 16 nibbles in n (each 0 to 15) as digits: '0' + n, and 7 more from 10 on.
[[gnu::always_inline]] inline u8x16 digits_of(u8x16 n) {
    const auto letter = reinterpret_cast<u8x16>(n > 9);  // 0xFF where n >= 10
    return n + '0' + (letter & 7);
}

}  // namespace

std::int32_t hex_decode(const std::uint8_t* text, std::int32_t length,
                        std::uint8_t out[hex_decode_capacity]) {
    const std::int32_t window = length < hex_window ? length : hex_window;
    std::int32_t count = 0;
    // The high digit waiting for its partner, or none. Kept as a number
    // rather than a flag so that the loop carries one value.
    constexpr unsigned no_high = 0x100;
    unsigned high = no_high;
    for (std::int32_t i = 0; i < window; ++i) {
        const unsigned value = decode_values.value[text[i]];
        if (value < is_blank) {
            if (high == no_high) {
                high = value << 4;
            } else {
                out[count++] = static_cast<std::uint8_t>(high | value);
                high = no_high;
            }
        } else if (value != is_blank) {
            return hex_decode_failed;
        }
    }
    if (high != no_high) return hex_decode_failed;
    return count;
}

void hex_encode(const std::uint8_t* bytes, std::uint32_t count, char* out) {
    // 16 bytes at a time: split into nibbles, turn them into digits, and
    // interleave high and low digits into the 32 characters.
    for (; count >= 16; count -= 16, bytes += 16, out += 32) {
        u8x16 v;
        __builtin_memcpy(&v, bytes, 16);
        const u8x16 high = digits_of(v >> 4);
        const u8x16 low = digits_of(v & 15);
        const u8x16 first = __builtin_shufflevector(high, low, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5,
                                                    21, 6, 22, 7, 23);
        const u8x16 second = __builtin_shufflevector(high, low, 8, 24, 9, 25, 10, 26, 11, 27, 12,
                                                     28, 13, 29, 14, 30, 15, 31);
        __builtin_memcpy(out, &first, 16);
        __builtin_memcpy(out + 16, &second, 16);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        out[2 * i] = hex_digits[bytes[i] >> 4];
        out[2 * i + 1] = hex_digits[bytes[i] & 0x0F];
    }
}

}  // namespace fx
