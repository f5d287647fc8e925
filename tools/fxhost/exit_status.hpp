// What every fxhost verb returns, and the errors that end a verb early; main
// turns each into one exit status.
#pragma once

#include <stdexcept>

namespace fxhost {

enum class exit_status : int {
    success = 0,
    failed = 1,   // a check or a call failed
    usage = 2,    // what the user asked for is wrong
    library = 3,  // a library could not be found, loaded, or was refused
};

// A mistake in what the user asked for: exit status 2.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A call that had to succeed and did not (speed times only calls that
// succeed): exit status 1. A library that cannot be loaded or bound is
// standin::load_error instead: exit status 3.
struct call_failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace fxhost
