// Hexadecimal text to bytes and back, in caller-owned buffers.
#pragma once

#include <cstdint>

namespace fx {

// At most this many characters of a text are examined, which bounds the
// output at hex_decode_capacity bytes without a separate check.
inline constexpr std::int32_t hex_window = 2048;
inline constexpr std::int32_t hex_decode_capacity = hex_window / 2;
inline constexpr std::int32_t hex_decode_failed = -1;

// Decodes the first min(length, 2048) characters of `text` into `out`.
// Blanks are skipped anywhere, even between the two digits of a byte; digits
// may be of either case. Returns the number of bytes written (0 to 1024), or
// hex_decode_failed for any other character in the window or an odd number of
// digits; out is then unspecified. Characters past the window are never read.
// A negative length is treated as an empty text.
std::int32_t hex_decode(const std::uint8_t* text, std::int32_t length,
                        std::uint8_t out[hex_decode_capacity]);

// Writes 2 * count uppercase digits for the bytes to `out`.
void hex_encode(const std::uint8_t* bytes, std::uint32_t count, char* out);

// Writes the first `digits` characters of that text, for a result too small
// for all of it.
void hex_encode_prefix(const std::uint8_t* bytes, std::uint32_t digits, char* out);

}  // namespace fx
