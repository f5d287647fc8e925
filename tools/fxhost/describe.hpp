// fxhost describe: what a library shows its host before any call.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "tools/fxhost/exit_status.hpp"

namespace fxhost {

struct describe_options {
    std::string lib;
};

// Adds the "describe" subcommand to app, filling o when it is parsed.
CLI::App* add_describe_command(CLI::App& app, describe_options& o);

// Loads and binds the library and prints its image information block,
// version record, module descriptor and catalogue. Throws standin::load_error
// for a library that cannot be loaded or bound.
exit_status run_describe(const describe_options& o);

}  // namespace fxhost
