// fxhost check: verifies deployed libraries on the machine where they are to
// run. For each library: its exports, identification block, version record,
// module descriptor, catalogue and implementation vector in the forms the
// host expects; the known answers of each of its functions; and, for the
// functions that use the host's digest extension, what they do when the
// extension or the result's growth fails.
#pragma once

#include <string>
#include <vector>

namespace fxtool {

// Prints one line per group of checks (with what failed) and last
// "N passed, N failed". Returns true when nothing failed, also counting a
// file that cannot be loaded as a library as a failure.
bool run_check(const std::vector<std::string>& libs);

}  // namespace fxtool
