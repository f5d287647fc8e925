// Reading a call's arguments and storing its result.
//
// Two storing rules exist and each function keeps to one:
//   result_put_padded  binary results ("SHA256", "MD5"): a fixed-length result
//                      (length == capacity on entry) is blank-padded to its
//                      capacity, any other gets length = bytes stored; the
//                      block is never grown.
//   result_put_sized   text results (the HEX functions): the block is made
//                      large enough first, length is always the bytes stored,
//                      nothing is ever padded.
#pragma once

#include <bit>
#include <cstdint>

#include "frame/records.hpp"

namespace fx {

// --- arguments --------------------------------------------------------------

// Argument i (1-based) as a character argument.
inline const char_arg& char_argument(const arg_list& args, int i) {
    return *static_cast<const char_arg*>(args.arg[i - 1].value);
}

// Argument i (1-based) as a numeric argument; the pointer may be null.
inline const double* numeric_argument(const arg_list& args, int i) {
    return static_cast<const double*>(args.arg[i - 1].value);
}

// The host's missing value: the top 16 bits of the pattern all set. A plain
// negative quiet NaN (top bits 0xFFF8) is not missing.
constexpr bool is_missing(double x) { return (std::bit_cast<std::uint64_t>(x) >> 48) == 0xFFFF; }

// The value of an indicator argument: its integer part when it lies in
// [0, upper]; 0 for a null pointer, the missing value, NaN or anything out of
// range, all of which select no option.
inline std::uint32_t indicator_value(const double* value, double upper) {
    if (value == nullptr) return 0;
    const double x = *value;
    if (is_missing(x)) return 0;
    if (!(x >= 0.0 && x <= upper)) return 0;
    return static_cast<std::uint32_t>(x);
}

// The byte count of a character argument as the functions that count in 32
// bits see it: the low 32 bits of its length, as a signed number. A negative
// result means the length is outside what a host can pass (2^31 bytes or more
// in the low bits); callers refuse such an argument rather than let a negative
// count reach a copy, a decode or the digest extension.
inline std::int32_t count32(const char_arg& arg) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(arg.length));
}

// --- results ----------------------------------------------------------------

// A result grows to a multiple of this many bytes.
inline constexpr std::int64_t growth_step = 1024;

// Makes `data` hold at least min(capacity, n) bytes, growing it in steps of
// growth_step bytes through the result's buf_ops. A result without buf_ops cannot
// grow and is taken to hold its whole capacity. Returns 0, or
// status_grow_failed (data is then null and reserved keeps the size asked).
status result_reserve(result_buf& result, std::int64_t n);

// Stores `size` bytes under the blank-padding rule. Cannot fail.
void result_put_padded(result_buf& result, const std::uint8_t* bytes, std::uint64_t size);

// The rest of that rule once the answer's first `count` bytes (no more than
// the capacity) stand at the start of `data`: the blanks or the length.
void result_close_padded(result_buf& result, std::uint64_t count);

// The sized rule up to the bytes themselves: result_reserve for `size`
// bytes, then `length` set to how many of them the result takes (the
// smaller of capacity and size; 0 for a negative capacity). The caller then
// writes that many bytes to `data`. Returns result_reserve's status, and
// leaves `length` as it was when that fails.
status result_open_sized(result_buf& result, std::int64_t size);

// Stores `size` bytes under the sized rule (result_open_sized, then the
// bytes); returns its status, and writes nothing when it fails.
status result_put_sized(result_buf& result, const std::uint8_t* bytes, std::int64_t size);

}  // namespace fx
