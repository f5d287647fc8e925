// Windows: Control Flow Guard enforced by the host for the libraries it
// loads, as the system enforces it in a process whose executable is built
// with /guard:cf.
//
// There the loader replaces a guarded DLL's two guard routine pointers with
// its own routines: a check routine (target in rcx) and a dispatch routine
// (target in rax), both of which look the target up in a bitmap of the valid
// targets and end the process with a fail-fast on any other. Where nothing
// replaced them (Wine, or a host executable without the guard), the stand-in
// host puts in routines that do the same, and that are as unkind to the
// caller as the convention lets the system's be:
//   check     changes every volatile register but rcx, xmm0-xmm5 included;
//   dispatch  changes r10 and r11 before it jumps to the target.
// Valid targets are what the system takes for valid: in an image that
// carries GUARD_CF the entries of its own guard function table, by the
// system's 16-byte rule, and no suppressed one; in an image without the mark
// (the host executable, built by a compiler that cannot instrument) any
// address. Anything else fails fast (FAST_FAIL_GUARD_ICALL_CHECK_FAILURE,
// STATUS_STACK_BUFFER_OVERRUN).
//
// Elsewhere these do nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace standin {

// Why a library that carries GUARD_CF cannot have the guard in force: it is
// then not to run at all.
struct guard_refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Puts the host's guard routines into a loaded library that carries GUARD_CF
// and whose pointers still hold its own defaults, and says so; false for a
// library without the mark, or whose pointers the system's loader replaced.
// Throws guard_refused when the mark is there and no check would be in
// force. Each call that enforced must be paired with
// release_guard_enforcement before the library is unloaded.
bool enforce_guard(void* module);
void release_guard_enforcement(void* module);

// What the host's routines are, to tell them from the library's defaults.
struct guard_routines {
    const void* check;
    const void* dispatch;
};
guard_routines host_guard_routines();

// The routines a loaded library's guard pointers hold now (Windows, a
// library with a load configuration), to show which are in force.
std::optional<guard_routines> library_guard_routines(const void* module);

}  // namespace standin
