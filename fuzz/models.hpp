// Plain models of the libraries' input rules, written independently of the
// frame's code, for the fuzzers to check it against.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "blackbox/limits.hpp"

namespace fxfuzz {

inline int model_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal text: the first hex_window characters, blanks skipped, digits paired.
inline std::optional<std::vector<std::uint8_t>> model_hex(const std::uint8_t* text,
                                                          std::size_t length) {
    std::vector<int> digits;
    for (std::size_t i = 0; i < length && i < fxlimits::hex_window; ++i) {
        if (text[i] == ' ') continue;
        const int d = model_digit(text[i]);
        if (d < 0) return std::nullopt;
        digits.push_back(d);
    }
    if (digits.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(digits[i] * 16 + digits[i + 1]));
    return out;
}

// An indicator: null, the missing value (top 16 bits set), NaN and values
// outside [0, upper] select nothing; otherwise its integer part.
inline unsigned model_indicator(const double* x, double upper) {
    if (x == nullptr) return 0;
    if ((std::bit_cast<std::uint64_t>(*x) >> 48) == 0xFFFF) return 0;
    if (std::isnan(*x) || *x < 0 || *x > upper) return 0;
    return static_cast<unsigned>(std::trunc(*x));
}

}  // namespace fxfuzz
