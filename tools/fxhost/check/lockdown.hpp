// Natively, in fxhost check's child: once the library is loaded, and before
// anything of it runs, no instruction of the library's code may make a
// system call. A seccomp filter turns any such call into a signal, whose
// handler reports "the library made system call N" to the parent and ends
// the child. The library contract says the libraries call no
// operating-system service at all; the filter makes that visible, and it
// keeps a library from reaching the report channel or the output.
// System calls of fxhost's own code, and of the sanitizer runtimes in an
// instrumented build, are untouched.
//
// On Windows there is no such filter; this does nothing there.
#pragma once

#include <string>

#include "host/loader/loader.hpp"

namespace fxtool {

// Installs the filter for lib's code; empty on success, else why not.
std::string forbid_system_calls(const fxhost::library& lib);

}  // namespace fxtool
