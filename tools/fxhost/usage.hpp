// fxhost's command line around its verbs: its own options, the help every
// verb ends with, the words before the verb, which are checked before the
// parser sees them, and how an error that ends fxhost is reported.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "tools/fxhost/exit_status.hpp"

namespace fxhost {

// The options of fxhost itself, before or after its verb.
struct global_options {
    bool allow_foreign = false;
    std::string copy_folder;
};

// Adds them to app, with --help, --version and the footer every verb's help
// takes over; one verb is required.
void add_global_options(CLI::App& app, global_options& g);

// The end of every verb's help: how a library is found, and the exit
// statuses.
std::string footer();

// The text of --version.
std::string version_text();

// An error that ends fxhost, on standard error; returns its exit status.
int report(exit_status s, const std::string& what);

inline int status_code(exit_status s) { return static_cast<int>(s); }

// Whether the words before the verb are wrong in a way the parser would only
// call a missing verb: an option fxhost does not take, no verb, or a word
// that is not a verb; what says which.
bool unknown_command(const CLI::App& app, int argc, char** argv, std::string& what);

}  // namespace fxhost
