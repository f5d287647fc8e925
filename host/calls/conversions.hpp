// The small conversions people need to read what a library did (conversions.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/records.hpp"

namespace standin {

// The hexadecimal digits of everything the host, the tool, the benchmarks and
// the fuzzers show (uppercase), which write_hex and hex_number write. (The
// validators' refusals, below the host, give numbers in lowercase through the
// standard library: binfmt/refuse.hpp.)
inline constexpr char hex_digits[] = "0123456789ABCDEF";

// Writes the 2 * b.size() digits of b to out, allocating nothing (the
// benchmarks' references encode with it inside their timed loops).
constexpr void write_hex(std::span<const std::uint8_t> b, char* out) {
    for (std::uint8_t x : b) {
        *out++ = hex_digits[x >> 4];
        *out++ = hex_digits[x & 0xF];
    }
}

// Bytes to and from hexadecimal text (uppercase out, either case in).
std::string to_hex(std::span<const std::uint8_t> b);
std::vector<std::uint8_t> from_hex(std::string_view s);  // throws std::invalid_argument

// A number as "0x" and its digits, at least min_digits of them
// (hex_number(0x2006, 8) is "0x00002006").
std::string hex_number(std::uint64_t v, int min_digits = 0);

// Whether a byte shows as itself in a quoted text.
bool printable(unsigned char c);

// A text in double quotes, with anything unprintable as \xNN and the quote
// and backslash escaped, so that blanks and odd bytes show.
std::string quote(std::string_view s);

// Names of the status codes ("ok", "digest failed", ...), for people.
std::string status_name(fx::status s);

}  // namespace standin
