// Natively, in fxhost check's child: once the library is mapped, and before
// the first instruction of it runs, a seccomp filter allows the child a short
// list of system calls, chosen by number and, where it matters, by argument:
// reading the descriptors it takes its cases from, writing the ones it
// reports on, the memory and thread calls that fxhost's own code, the C
// library and the allocator make, and ending. Any other call ends the child
// whoever makes it, the library's code or code of fxhost or the C library
// that the library found and jumped to: the SIGSYS handler reports "the
// library made system call N" to the parent and ends the child (where it
// cannot run, SIGSYS blocked or no usable stack, the kernel ends the child
// itself; a call of another architecture's ABI ends it at once). So the
// library can start no process (fork, vfork, clone without CLONE_THREAD),
// run no program, leave no process group or session, signal or reach into
// no other process, and open no file or socket: nothing a library started
// outlives its check, and it reaches nothing outside the child but the
// descriptors the child was given.
//
// On top of that list, any system call at all made by an instruction on a
// page of the library's code (whole pages: the loader maps the file's bytes
// around a segment as code too) ends the child: the library contract says
// the libraries call no operating-system service, and this makes that
// visible even for a call the list allows.
//
// What this cannot hold: a library that reaches fxhost's or the C library's
// code may still make the allowed calls, and so write on the descriptors the
// child reports on. The verdict therefore rests on what the parent judges,
// not on what the child says (docs/integration.md).
//
// On Windows there is no such filter; this does nothing there (the job the
// child runs in holds one process at most, isolated.cpp).
#pragma once

#include <string>
#include <vector>

#include "host/loader/loader.hpp"

namespace fxhost {

// The descriptors the child may use once the filter is in force: read on
// `readable` (the case pipe), write on `writable` (the observation pipe,
// which the breach report also takes). Any other descriptor is refused.
struct allowed_descriptors {
    std::vector<int> readable, writable;
};

// Installs the filter for lib's code; empty on success, else why not.
std::string forbid_system_calls(const standin::library& lib, const allowed_descriptors& io);

}  // namespace fxhost
