// The MD5 engine (RFC 1321): one contiguous message, one call, 16 bytes out.
//
// Freestanding: no allocation, no host service, nothing kept between calls.
// Every 32-bit length is accepted, 0 included, and yields the RFC 1321 digest.
#pragma once

#include <cstdint>

namespace fx {

inline constexpr std::uint32_t md5_size = 16;

// The working record of one digest computation.
struct md5_state {
    std::uint32_t chain[4];  // A, B, C, D
    std::uint32_t count_lo;  // message length in bits, low 32 bits
    std::uint32_t count_hi;  // and high 32 bits
    std::uint8_t block[64];  // the final block or two: tail, padding, count
};
static_assert(sizeof(md5_state) == 88);

// Runs a whole digest in the caller's record with the scalar engine. On
// return state.block holds only zeros; chain and counts are left as they
// finished. Exposed so that tests can see the record and run each engine;
// md5_oneshot is the interface for callers.
void md5_run(md5_state& state, const std::uint8_t* data, std::uint32_t length,
             std::uint8_t digest[md5_size]);

// The same with the AVX-512VL engine, which leaves the same record behind.
// Only for a processor where md5_engine_for (md5/engine_choice.hpp) gives
// md5_engine::avx512vl: elsewhere it faults.
void md5_run_avx512(md5_state& state, const std::uint8_t* data, std::uint32_t length,
                    std::uint8_t digest[md5_size]);

// Writes the MD5 digest of the `length` bytes at `data` (not read when length
// is 0) to `digest`, with the engine recorded at bind (the scalar one before),
// working in the caller's record. The record, like the digest, is the
// caller's so that one call of the library has one frame with buffers in it,
// and with them one stack guard; this function has neither and ends in a
// jump to the engine.
void md5_oneshot(md5_state& state, const std::uint8_t* data, std::uint32_t length,
                 std::uint8_t digest[md5_size]);

}  // namespace fx
