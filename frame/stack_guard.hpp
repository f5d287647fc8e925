// The stack protector's guard and failure routine, which the compiler's
// protector code uses in every guarded function of a library.
#pragma once

namespace fx {

// Linux: the guard is the thread's canary at %fs:0x28, which the process's
// C library set up before anything was loaded; there is nothing to do.
// Windows: the guard is the library's own variable; the first call sets it
// from the processor's random source (or the time stamp counter mixed with
// the load and stack addresses) and later calls leave it alone, because
// guarded functions may already be running on other threads. Callers carry
// no guard themselves: mcn_main calls this before any guarded function runs.
__attribute__((no_stack_protector)) void set_stack_guard_once();

}  // namespace fx
