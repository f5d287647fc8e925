// Which MD5 engine a bound fxhsum runs, seen from outside: the AVX-512VL
// engine works in xmm16-xmm31, which baseline x86-64 code (the scalar engine
// and everything else in the library) cannot even name. A call made with
// sentinels in those registers shows which engine ran, with no export or
// test-only build of the library.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "tests/support/support.hpp"

namespace fxtest {

struct md5_observation {
    bool upper_xmm_written;  // some of xmm16-xmm31 changed across the call
    std::array<std::uint8_t, 16> digest;
};

// Calls the bound library's MD5 on message with sentinels in xmm16-xmm31.
// Only where the processor has AVX-512VL (avx512_engine_missing() is empty).
md5_observation observe_md5(const bound& b, std::span<const std::uint8_t> message);

// The same observation around a function known to be baseline code: what
// the method reports when no AVX-512 code runs.
bool upper_xmm_written_by_baseline_code();

}  // namespace fxtest
