// fxhost describe: what a library shows its host before any call.
#pragma once

#include <string>

#include "tools/fxhost/exit_status.hpp"

namespace fxtool {

// Loads and binds the library and prints its image information block,
// version record, module descriptor and catalogue. Throws fxhost::load_error
// for a library that cannot be loaded or bound.
exit_status run_describe(const std::string& lib_name);

}  // namespace fxtool
