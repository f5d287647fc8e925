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
// Valid targets: the entries of the library's own guard function table, and
// anything in the host executable (a module without the guard, all of whose
// code the system takes for valid). Anything else fails fast
// (FAST_FAIL_GUARD_ICALL_CHECK_FAILURE, STATUS_STACK_BUFFER_OVERRUN).
//
// Elsewhere these do nothing.
#pragma once

#include <cstdint>
#include <optional>

namespace fxhost {

// Puts the host's guard routines into a loaded library that is built for the
// guard and whose pointers still hold its own defaults; does nothing for
// any other library. Each call that enforced must be paired with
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

}  // namespace fxhost
