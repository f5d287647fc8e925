// Natively, in fxhost check's child: once the library is loaded, and before
// anything of it runs, a seccomp filter turns two kinds of system call into
// a signal, whose handler reports "the library made system call N" to the
// parent and ends the child:
//   - any system call made by an instruction on a page of the library's
//     code segments (whole pages: the loader maps the file's bytes around
//     a segment as code too): the library contract says the libraries call
//     no operating-system service at all, and the filter makes that
//     visible;
//   - whoever makes it, any call that starts a process (fork, vfork, clone
//     without CLONE_THREAD), runs a program, leaves the child's process
//     group or session, signals or reaches into another process: so no
//     process a library started can outlive its check.
// Other system calls of fxhost's own code, and of the sanitizer runtimes in
// an instrumented build, are untouched. What this cannot hold: a library
// that finds fxhost's or the C library's code (through the host's tables,
// say) can make any other call from there, writing on the report channel
// among them; what a pass proves is bounded by that (docs/integration.md).
//
// On Windows there is no such filter; this does nothing there (the job the
// child runs in holds one process at most, isolated.cpp).
#pragma once

#include <string>

#include "host/loader/loader.hpp"

namespace fxtool {

// Installs the filter for lib's code; empty on success, else why not.
std::string forbid_system_calls(const fxhost::library& lib);

}  // namespace fxtool
