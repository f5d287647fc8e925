// fxhost's verbs as a table (its rows are verbs.inc): what adds each one to
// the command line and what runs it, so that a verb on the command line is
// always one whose runner is known.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string_view>
#include <vector>

#include "tools/fxhost/exit_status.hpp"

namespace fxhost {

// A verb added to the command line: its subcommand, and its run on the
// options that subcommand fills.
struct added_verb {
    CLI::App* command;
    std::function<exit_status()> run;
};

struct verb {
    std::string_view name;
    added_verb (*add)(CLI::App& app);
};

// Adds every verb to app. Throws std::logic_error when a verb's subcommand
// is not named as its row is (a slip that would leave it unreachable).
std::vector<added_verb> add_verbs(CLI::App& app);

// Runs the one verb that was parsed.
exit_status run_parsed(const std::vector<added_verb>& added);

}  // namespace fxhost
