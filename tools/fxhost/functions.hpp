// fxhost functions: the names of a library's functions, one a line.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "tools/fxhost/exit_status.hpp"

namespace fxtool {

struct functions_options {
    std::string lib;
};

CLI::App* add_functions_command(CLI::App& app, functions_options& o);
exit_status run_functions(const functions_options& o);

}  // namespace fxtool
