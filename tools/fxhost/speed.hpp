// fxhost speed: how fast a library's functions run when called through their
// implementation vector, bound to the lean digest extension (no recording).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/fxhost/exit_status.hpp"

namespace fxhost {

struct speed_options {
    std::string lib;
    std::vector<std::string> functions;  // empty: every function of the library
    std::string sizes = "3,64,1K,1M";
    double seconds = 1.0;  // per row and thread count, warm-up included
    int threads = 1;
    std::string against;  // another build of the library, timed in turns with lib
};

// Adds the "speed" subcommand to app, filling o when it is parsed.
CLI::App* add_speed_command(CLI::App& app, speed_options& o);

// Runs it and prints the table. Throws usage_error for a mistake in o,
// standin::load_error for a library that cannot be loaded or opened, and
// call_failed when a timed call does not succeed.
exit_status run_speed(const speed_options& o);

}  // namespace fxhost
