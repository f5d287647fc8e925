// The arguments of one call, laid out as the host lays out an arg_list
// (arguments.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "frame/records.hpp"

namespace standin {

// Arguments for one call, laid out as the host lays out an arg_list.
class args {
public:
    args();
    args(const args&) = delete;  // the list points into this object
    args& operator=(const args&) = delete;
    args(args&&) noexcept = default;
    args& operator=(args&&) noexcept = default;
    args& text(std::string_view s);                                 // a character argument
    args& bytes(std::span<const std::uint8_t> b);                   // the same, from bytes
    args& raw_char(std::int64_t length, const std::uint8_t* data);  // any length field
    args& number(double x);
    args& number_bits(std::uint64_t bits);  // a double given by its bit pattern
    args& missing();                        // the host's missing value
    args& null_number();                    // a numeric slot whose pointer is null
    args& set_count(int count);             // override count (default: pushed)
    const fx::arg_list* get();              // valid while this object lives
    int size() const { return pushed_; }

private:
    std::vector<std::byte> storage_;  // header plus one 16-byte slot per argument
    std::deque<fx::char_arg> chars_;
    std::deque<std::vector<std::uint8_t>> owned_;
    std::deque<double> numbers_;
    std::vector<const void*> values_;
    int pushed_ = 0;
    int count_override_ = -1;
};

inline constexpr std::uint64_t missing_value_bits = 0xFFFF000000000000ULL;

}  // namespace standin
