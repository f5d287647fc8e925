// The few routines the compiler may call on its own for block copies and
// fills. The libraries link no C runtime, so they carry their own. This file
// is built without loop-pattern recognition (see the build), which would
// otherwise turn these loops back into calls to themselves; memcpy is the
// frame's one copy (frame/bytes.hpp).
#include <cstddef>
#include <cstdint>

#include "frame/bytes.hpp"

extern "C" {

void* memcpy(void* to, const void* from, std::size_t n) {
    fx::copy_bytes(to, from, n);
    return to;
}

void* memmove(void* to, const void* from, std::size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    if (d < s) {
        for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
    } else {
        for (std::size_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
    }
    return to;
}

void* memset(void* to, int value, std::size_t n) {
    // Eight bytes a store: the wipes of key and message buffers come here.
    auto* d = static_cast<unsigned char*>(to);
    const auto byte = static_cast<unsigned char>(value);
    const std::uint64_t word = byte * 0x0101010101010101u;
    for (; n >= 8; n -= 8, d += 8) __builtin_memcpy(d, &word, 8);
    for (; n != 0; --n) *d++ = byte;
    return to;
}

int memcmp(const void* a, const void* b, std::size_t n) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

}  // extern "C"
