// The AVX-512VL engine's compression (md5_avx512.cpp), driven by md5.cpp.
#pragma once

#include <cstdint>

namespace fx {

// Compresses the `count` (0 or more) consecutive 64-byte blocks at `blocks`
// and then the block at `last` into chain (A, B, C, D), with AVX-512VL. Only
// for a processor where md5_engine_for gives md5_engine::avx512vl.
void md5_blocks_avx512(std::uint32_t chain[4], const std::uint8_t* blocks, std::uint32_t count,
                       const std::uint8_t* last);

}  // namespace fx
