// The stack protector's guard and failure routine, which the compiler's
// protector code uses in every guarded function of a library.
#pragma once

#include <cstdint>

namespace fx {

// Whether two successive RDRAND values may give the guard its first: not all
// zeros, not all ones, and not the same twice, which is what a random
// source that has failed gives.
constexpr bool usable_draws(std::uint64_t first, std::uint64_t second) {
    auto degenerate = [](std::uint64_t v) { return v == 0 || v == ~std::uint64_t{0}; };
    return !degenerate(first) && !degenerate(second) && first != second;
}

// Linux: the guard is the thread's canary at %fs:0x28, which the process's
// C library set up before anything was loaded; there is nothing to do.
// Windows: the guard is the library's own variable; the first call sets it
// from the processor's random source (or the time stamp counter mixed with
// the load and stack addresses) and later calls leave it alone, because
// guarded functions may already be running on other threads. Callers carry
// no guard themselves: mcn_main calls this before any guarded function runs.
__attribute__((no_stack_protector)) void set_stack_guard_once();

}  // namespace fx
