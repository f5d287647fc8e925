// fxhost call's command line: its arguments, its options and the faults it
// can have the host make.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "host/extensions/extension.hpp"
#include "tools/fxhost/call.hpp"
#include "tools/fxhost/number_options.hpp"
#include "tools/fxhost/usage.hpp"

namespace fxhost {

namespace {

constexpr const char* call_arguments = R"(
Arguments are typed by the function's catalogue entry:
  character  text as given; @FILE reads the file's bytes; hex:0A1B gives the
             bytes 0A 1B; text:... passes the rest literally (for a text that
             begins with @ or hex:)
  numeric    a number (e.g. 1, 0.5, -3e2), 'missing' for the host's missing
             value, or 'null' for a null pointer
Put -- before arguments that begin with '-'.
)";

// CLI11 reads an unsigned option with strtoull, which turns "-1" into
// 2^64-1 and a number past 2^64-1 into 2^64-1; both are refused here first.
const CLI::Validator unsigned_64(
    [](std::string& s) -> std::string {
        const auto first = s.find_first_not_of(" \t");
        if (first != std::string::npos && s[first] == '-') return "a negative number: " + s;
        errno = 0;
        char* end = nullptr;
        std::strtoull(s.c_str(), &end, 0);
        if (errno == ERANGE) return "out of range (at most 18446744073709551615): " + s;
        return {};
    },
    "UINT64");

// The faults of the stand-in extension's catalogue, one a line.
std::string fail_ext_help() {
    std::string out =
        "make the digest extension fail; a failing step returns STATUS (default 0xBAD; a "
        "negative number is taken as a 32-bit signed status; not 0, which is success). FAULT "
        "is one of:";
    for (const auto& f : standin::ext_fault_catalogue)
        out += "\n  " + std::string(f.name) + ": " + std::string(f.what);
    return out;
}

}  // namespace

CLI::App* add_call_command(CLI::App& app, call_options& o) {
    CLI::App* call = app.add_subcommand(
        "call",
        "Call one function of the library and show its status, result, the host messages and "
        "service calls it made, and what it asked of the host.");
    call->footer(call_arguments + footer());
    call->add_option("LIB", o.lib, "the library")->required();
    call->add_option("FUNC", o.func, "the function's name, as in the catalogue")->required();
    call->add_option("ARG", o.args, "the function's arguments");
    call->add_option("--capacity", o.capacity, "the result's capacity in bytes (default 1024)")
        ->check(integer_range(0, 0x7FFFFFFF));
    call->add_flag("--fixed", o.fixed, "a fixed-length result: length equals capacity on entry");
    auto* no_grow = call->add_flag("--no-grow", o.no_grow, "the result has no buf_ops");
    call->add_flag("--fail-grow", o.fail_grow, "the result's growth returns null")
        ->excludes(no_grow);
    call->add_flag("--fail-alloc", o.fail_alloc,
                   "the host allocator returns null (the catalogue cannot be obtained)");
    call->add_option("--fail-ext", o.fail_ext, fail_ext_help())->type_name("FAULT[:STATUS]");
    call->add_option("--result-only", o.result_only,
                     "print the result alone, for a script: hex (its bytes in hexadecimal, one "
                     "line) or raw (its bytes as they are); a status other than 0 is then reported "
                     "on standard error and the exit status is 1")
        ->check(CLI::IsMember({"hex", "raw"}))
        ->type_name("FORMAT");
    call->add_option("--final-length", o.final_length,
                     "the extension's final reports this length instead of 32")
        ->check(unsigned_64);

    return call;
}

}  // namespace fxhost
