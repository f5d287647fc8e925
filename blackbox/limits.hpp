// The libraries' input limits, the growth step of a result and the codes of
// the host's error services, as everything outside the libraries states them:
// the tests' oracles, fxhost check, the fuzzers' models and the benchmarks.
// They are stated here apart from the product's own constants, so that no
// oracle takes a limit from the code it checks; tests/unit/test_limits.cpp
// holds each of them equal to the product's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fxlimits {

// SHA256HMACHEX uses at most this many bytes of its message.
inline constexpr std::size_t hmac_message_limit = 960;
// Hexadecimal input is read from this many characters at most, which decode
// to at most hex_window / 2 bytes.
inline constexpr std::size_t hex_window = 2048;
inline constexpr std::size_t hex_window_bytes = hex_window / 2;
// A result grows to a multiple of this many bytes (cut to its capacity).
inline constexpr std::int64_t growth_step = 1024;

// The two integers of the out-of-memory report (a refused dispatcher
// request) and of the extension-unavailable error ("SHA256").
inline constexpr std::int64_t out_of_memory_code = 1016;
inline constexpr std::int64_t out_of_memory_detail = 0;
inline constexpr std::int64_t ext_unavailable_code = 740;
inline constexpr std::int64_t ext_unavailable_detail = 274;

}  // namespace fxlimits
