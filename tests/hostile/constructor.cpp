// A shared object that writes the file "fx_marker" in the current folder as
// soon as it is loaded, from a constructor, before anything of it is called.
// It imports nothing (it makes the system calls itself), so only the host's
// refusal of initialisers stands between loading it and the marker; built
// with FX_HOSTILE_LIBC it writes through the C library instead, and so also
// needs another library.
#include <cstdint>

#if defined(FX_HOSTILE_LIBC)
#include <cstdio>
#endif

#include "tests/support/raw_system_call.hpp"

namespace {

#if !defined(FX_HOSTILE_LIBC)
using fxtest::raw_system_call;
#endif

[[gnu::constructor]] void leave_marker() {
#if defined(FX_HOSTILE_LIBC)
    if (std::FILE* f = std::fopen("fx_marker", "w")) {
        std::fputs("constructor\n", f);
        std::fclose(f);
    }
#else
    constexpr long sys_write = 1, sys_open = 2, sys_close = 3;
    constexpr long o_wronly_creat_trunc = 01 | 0100 | 01000;
    static const char name[] = "fx_marker";
    static const char text[] = "constructor\n";
    const long fd =
        raw_system_call(sys_open, reinterpret_cast<long>(name), o_wronly_creat_trunc, 0644);
    if (fd < 0) return;
    raw_system_call(sys_write, fd, reinterpret_cast<long>(text), sizeof text - 1);
    raw_system_call(sys_close, fd, 0, 0);
#endif
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] void* mcn_main(const void*, std::uint64_t) { return nullptr; }
[[gnu::visibility("default")]] std::uint64_t zqvercn1(void*) { return 0; }

}  // extern "C"
