// Byte copies and wipes for freestanding code.
//
// The libraries link no C runtime. A copy loop that the optimiser recognises
// becomes a call of memcpy, which inside frame/memory.cpp is the routine the
// loop implements; a wipe of memory that is about to die is removed as a dead
// store. These two routines are the frame's one answer to both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx {

// Copies n bytes, sixteen at a time (a generic vector: every x86-64 has
// SSE2, and the intrinsic headers would reach for the C library), then eight,
// then one at a time. The empty asm hides the loop's shape, so it stays a
// loop of moves and never turns into a call.
[[gnu::always_inline]] inline void copy_bytes(void* to, const void* from, std::size_t n) {
    using bytes16 = unsigned char __attribute__((vector_size(16)));
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    for (; n >= 16; n -= 16, d += 16, s += 16) {
        bytes16 block;
        __builtin_memcpy(&block, s, 16);
        __builtin_memcpy(d, &block, 16);
        asm("" : "+r"(d), "+r"(s));
    }
    if (n >= 8) {
        std::uint64_t word;
        __builtin_memcpy(&word, s, 8);
        __builtin_memcpy(d, &word, 8);
        n -= 8;
        d += 8;
        s += 8;
    }
    for (; n != 0; --n) {
        *d++ = *s++;
        asm("" : "+r"(d), "+r"(s));
    }
}

// Clears n bytes with a store the optimiser must keep even when the memory
// dies right after it: the empty asm claims to read what lies behind p. Used
// for buffers that held message or key material.
[[gnu::always_inline]] inline void wipe_bytes(void* p, std::size_t n) {
    __builtin_memset(p, 0, n);
    asm volatile("" : : "r"(p) : "memory");
}

}  // namespace fx
