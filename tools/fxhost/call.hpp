// fxhost call: one call of one function, with the faults the host can be
// told to make, and a report of everything the library did.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/fxhost/exit_status.hpp"

namespace fxhost {

struct call_options {
    std::string lib;
    std::string func;
    std::vector<std::string> args;  // typed by the function's catalogue entry
    std::int64_t capacity = 1024;
    bool fixed = false;      // length equals capacity on entry
    bool no_grow = false;    // no buf_ops
    bool fail_grow = false;  // growth returns null
    bool fail_alloc = false;
    std::string fail_ext;  // STEP[:STATUS]
    std::uint64_t final_length = 0;
    std::string result_only;  // hex or raw: the result alone, for a script
};

// Adds the "call" subcommand to app, filling o when it is parsed
// (call_command.cpp).
CLI::App* add_call_command(CLI::App& app, call_options& o);

// Makes the call and prints the report; success whatever status the
// function returns (it is printed), failed when the catalogue could not be
// obtained under --fail-alloc. With result_only it prints the result alone,
// and a status other than 0 is failed, since a script reads nothing else. Throws usage_error for a
// mistake in o, and standin::load_error for a library that cannot be loaded or opened.
exit_status run_call(const call_options& o);

}  // namespace fxhost
