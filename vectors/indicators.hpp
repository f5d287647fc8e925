// The indicator arguments and what each selects: the one table behind the
// tests of the frame's indicator rule, of SHA256HEX's and SHA256HMACHEX's
// indicators, and behind fxhost check's indicator cases. Plain data: each
// user makes its own argument of a case (tests/support/indicators.hpp for the
// tests' calls).
//
// An indicator selects its integer part when it lies in [0, upper], else
// nothing (0). SHA256HEX asks with upper 1 and reads its text as hexadecimal
// on 1, so only exactly 1 does that; SHA256HMACHEX asks with upper 3: bit 0
// reads the message as hexadecimal, bit 1 the key.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

namespace fxvectors {

struct indicator_case {
    enum class kind { number, bits, missing, null_pointer };
    const char* name;
    kind how;
    double number = 0;          // kind::number
    std::uint64_t bits = 0;     // kind::bits: a double given by its bit pattern
    std::uint32_t up_to_1 = 0;  // what it selects with upper 1 (SHA256HEX)
    std::uint32_t up_to_3 = 0;  // with upper 3 (SHA256HMACHEX)
};

namespace detail {

using k = indicator_case::kind;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

inline constexpr indicator_case indicator_table[] = {
    {.name = "0", .how = k::number, .number = 0.0},
    {.name = "-0.0", .how = k::number, .number = -0.0},
    {.name = "0.5", .how = k::number, .number = 0.5},
    {.name = "0.9", .how = k::number, .number = 0.9},
    {.name = "just below 1", .how = k::number, .number = 0.9999999999999999},
    {.name = "1", .how = k::number, .number = 1.0, .up_to_1 = 1, .up_to_3 = 1},
    {.name = "just above 1", .how = k::number, .number = 1.0000000000000002, .up_to_3 = 1},
    {.name = "1.5", .how = k::number, .number = 1.5, .up_to_3 = 1},
    {.name = "1.9", .how = k::number, .number = 1.9, .up_to_3 = 1},
    {.name = "2", .how = k::number, .number = 2.0, .up_to_3 = 2},
    {.name = "2.5", .how = k::number, .number = 2.5, .up_to_3 = 2},
    {.name = "just below 3", .how = k::number, .number = 2.9999999999999996, .up_to_3 = 2},
    {.name = "3", .how = k::number, .number = 3.0, .up_to_3 = 3},
    {.name = "just above 3", .how = k::number, .number = 3.0000000000000004},
    {.name = "3.5", .how = k::number, .number = 3.5},
    {.name = "3.99", .how = k::number, .number = 3.99},  // not cut to 3 first
    {.name = "4", .how = k::number, .number = 4.0},
    {.name = "7", .how = k::number, .number = 7.0},
    {.name = "-0.5", .how = k::number, .number = -0.5},
    {.name = "-1", .how = k::number, .number = -1.0},
    {.name = "-3", .how = k::number, .number = -3.0},
    {.name = "+inf", .how = k::number, .number = inf},
    {.name = "-inf", .how = k::number, .number = -inf},
    {.name = "NaN", .how = k::number, .number = nan},
    {.name = "negative quiet NaN", .how = k::bits, .bits = 0xFFF8000000000000ULL},
    {.name = "missing value", .how = k::missing},
    {.name = "missing value, all bits set", .how = k::bits, .bits = 0xFFFFFFFFFFFFFFFFULL},
    {.name = "missing value, low bits 1", .how = k::bits, .bits = 0xFFFF000000000001ULL},
    {.name = "null pointer", .how = k::null_pointer},
};

}  // namespace detail

inline constexpr std::span<const indicator_case> indicator_cases{detail::indicator_table};

}  // namespace fxvectors
