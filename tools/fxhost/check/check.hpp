// fxhost check: verifies deployed libraries on the machine where they are to
// run. For each library: the file it resolved (path, size, SHA-256, and its
// entry in a SHA256SUMS file when there is one), its exports, identification
// block, version record, module descriptor, catalogue and implementation
// vector in the forms the host expects; the host services it carries; the
// known answers of each of its functions; and what they do when the host's
// allocator, the digest extension or the result's growth fails. Each library
// is loaded in a process of its own that only performs the cases the parent
// sends it, and is judged in the parent (isolated.hpp, check.cpp).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tools/fxhost/exit_status.hpp"

namespace fxhost {

struct check_options {
    std::vector<std::string> libs;
    std::string sums;                     // a SHA256SUMS file to compare every library with
    double timeout = 60.0;                // seconds for each library's process
    std::uint64_t memory_cap_mib = 1024;  // what a library may take from the host's allocator
    bool json = false;                    // one JSON document instead of the text
    bool without_lockdown = false;        // no seccomp filter (lockdown.hpp)
    std::uint64_t seed = 0;               // what the drawn inputs come from
    bool seed_given = false;              // else a random seed
    bool in_child = false;                // hidden: this is the child process of one library
    std::int64_t case_handle = -1;        // hidden: the child's pipes
    std::int64_t observation_handle = -1;
};

// Adds the "check" subcommand to app, filling o when it is parsed.
CLI::App* add_check_command(CLI::App& app, check_options& o);

// Prints one line per group of checks (with what failed) and last, always,
// "N passed, N failed" (", without lockdown" after it when asked for), or
// with json the document of docs/integration.md. Returns success when nothing failed; library when
// a file could not be loaded as a library or was refused (counted as a failed check too; the other
// libraries are still checked); else failed, also when a library's process crashed or hung. Throws
// usage_error for a --sums file that cannot be read.
exit_status run_check(const check_options& o);

}  // namespace fxhost
