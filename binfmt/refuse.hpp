// What the two validators share beyond the public view: how they refuse a
// file and how a refusal shows what it found. Private to binfmt.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "binfmt/validate.hpp"

namespace binfmt::detail {

[[noreturn]] inline void refuse(const std::string& why) {
    throw refusal(refusal_kind::malformed, why);
}

// A well-formed file whose entry points are missing or are no functions of
// its code: the loader names it "not a function library", the form the
// tools have always shown.
[[noreturn]] inline void refuse_not_library(const std::string& why) {
    throw refusal(refusal_kind::not_a_function_library, "is not a function library: " + why);
}

// A well-formed library that would run code of its own or pull in others as
// it is loaded; taken when the rules allow a foreign library.
[[noreturn]] inline void refuse_contract(const std::string& breach) {
    throw refusal(refusal_kind::breaks_contract, "it breaks the library contract: " + breach);
}

constexpr bool is_power_of_two(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The largest image either reader accepts; the libraries take a few pages.
inline constexpr std::uint64_t largest_image = std::uint64_t{1} << 30;

// Printable form of a name from the file, for a message.
inline std::string shown_name(std::string_view name) {
    std::string out;
    for (char c : name.substr(0, 64)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

// A number in a message, as "0x" and its lowercase digits.
inline std::string hex(std::uint64_t v) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, v, 16).ptr;
    return "0x" + std::string(digits, end);
}

}  // namespace binfmt::detail
