// A library built the way the function libraries are, with one guarded
// function that overruns its own buffer on request: the stack protector's
// test (guard_probe_run loads and calls it).
#include <cstdint>

#include "frame/stack_guard.hpp"

extern "C" {

// What mcn_main does first.
void probe_start() { fx::set_stack_guard_once(); }

// Writes count bytes from the start of a 16-byte buffer: more run over the
// canary that the protector put after it.
[[gnu::noinline]] int probe_overrun(std::uint32_t count) {
    char buffer[16];
    volatile char* p = buffer;  // every store made, none merged or dropped
    for (std::uint32_t i = 0; i < count; ++i) {
        p[i] = 'A';
    }
    asm volatile("" : : "r"(buffer) : "memory");
    return buffer[0];
}

#ifdef _WIN32
extern std::uint64_t __stack_chk_guard;

std::uint64_t probe_guard() { return __stack_chk_guard; }

int probe_entry(void* /*instance*/, std::uint32_t /*reason*/, void* /*reserved*/) { return 1; }
#endif

}  // extern "C"
