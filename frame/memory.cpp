// The routines the compiler may call on its own for block copies and fills
// (GCC and Clang emit memcpy and memset for aggregate copies and clears). The
// libraries link no C runtime, so they carry their own. This file is built
// without loop-pattern recognition (frame/CMakeLists.txt), which would
// otherwise turn these loops back into calls to themselves; the binary tests
// prove that neither calls anything. memcpy is the frame's one copy
// (frame/bytes.hpp).
//
// memmove and memcmp are left out: no code of either library calls them,
// and compilers emit them only where the source asks for them (an
// overlapping copy, a comparison), which the libraries do not. A call that
// appeared would fail the link (-z defs; a DLL has no import to fall back
// on), not run someone else's routine.
#include <cstddef>
#include <cstdint>

#include "frame/bytes.hpp"

extern "C" {

void* memcpy(void* to, const void* from, std::size_t n) {
    fx::copy_bytes(to, from, n);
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

}  // extern "C"
