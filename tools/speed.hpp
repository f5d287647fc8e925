// fxhost speed: how fast a library's functions run when called through their
// implementation vector, bound to the lean digest extension (no recording).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace fxtool {

struct speed_options {
    std::string lib;
    std::vector<std::string> functions;  // empty: every function of the library
    std::string sizes = "3,64,1K,1M";
    double seconds = 1.0;  // per row and thread count, warm-up included
    int threads = 1;
};

// Adds the "speed" subcommand to app, filling o when it is parsed.
CLI::App* add_speed_command(CLI::App& app, speed_options& o);

// Runs it and prints the table; returns the exit status. Throws on a usage
// error or a library that cannot be loaded.
int run_speed(const speed_options& o);

}  // namespace fxtool
