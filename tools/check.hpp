// fxhost check: verifies deployed libraries on the machine where they are to
// run. For each library: its exports, identification block, version record,
// module descriptor, catalogue and implementation vector in the forms the
// host expects; the known answers of each of its functions; and, for the
// functions that use the host's digest extension, what they do when the
// extension or the result's growth fails.
#pragma once

#include <string>
#include <vector>

#include "tools/exit_status.hpp"

namespace fxtool {

// Prints one line per group of checks (with what failed) and last
// "N passed, N failed". Returns success when nothing failed, library when a
// file could not be loaded as a library or was refused (counted as a failed
// check too; the other libraries are still checked), else failed.
exit_status run_check(const std::vector<std::string>& libs);

}  // namespace fxtool
