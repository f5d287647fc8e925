// fxhost: load a function library, show what it tells its host, and call its
// functions the way the host would.
//
//   fxhost describe fxhsum
//   fxhost call fxhsum MD5 abc
//   fxhost call fxdigest SHA256HEX 616263 1
//   fxhost call fxdigest SHA256 @message.bin --capacity 40 --fixed
//   fxhost call fxdigest SHA256 abc --fail-ext update:7
//   fxhost check fxhsum fxdigest
//
// Everything shown comes from the library's own records, so nothing here
// knows one library from another.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "binfmt/validate.hpp"
#include "host/extensions/extension.hpp"
#include "host/loader/loader.hpp"
#include "host/loader/utf8.hpp"
#include "reference/platform_digest.hpp"
#include "tools/fxhost/call.hpp"
#include "tools/fxhost/check/check.hpp"
#include "tools/fxhost/describe.hpp"
#include "tools/fxhost/exit_status.hpp"
#include "tools/fxhost/md5_engine.hpp"
#include "tools/fxhost/number_options.hpp"
#include "tools/fxhost/speed.hpp"

namespace {

// The examples name the files of the build this program comes from.
#if defined(_WIN32)
constexpr const char* example_files = "(fxhsum.dll, build/windows/bin/fxhsum.dll)";
#else
constexpr const char* example_files = "(./fxhsum.so, build/native/bin/fxhsum.so)";
#endif

// Every verb's help ends with this.
std::string footer() {
    return std::string(R"(
LIB is a module name (e.g. fxhsum), looked up in the folders of
FX_LIBRARY_PATH (separated by ':', ';' on Windows), then beside this program,
then in ../lib/fxlibs from it; or a file name: one that ends in the library
suffix or holds a slash (on Windows also a backslash) is taken relative to
the current folder )") +
           example_files + R"(. A relative folder in FX_LIBRARY_PATH is read
against the current folder too. The file is read and checked before it is
loaded; one that is not well formed, or (without --allow-foreign) breaks the
library contract, is refused and none of its code runs.

Exit status:
  0  success (for call: the function was called, whatever status it
     returned; the status is printed)
  1  a check failed (check), or a call failed (speed: a timed call did not
     succeed; call: --fail-alloc kept the catalogue from being obtained, or
     with --result-only the function returned a status other than 0)
  2  a usage error: a bad option or number, an unknown function, a wrong
     number of arguments, an unreadable argument file
  3  a library could not be found or loaded, or was refused (it is not well
     formed, does not export both entry points as code, breaks the library
     contract, or what it hands over is not in the expected form))";
}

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
    for (const auto& f : fxhost::ext_fault_catalogue)
        out += "\n  " + std::string(f.name) + ": " + std::string(f.what);
    return out;
}

int status_code(fxtool::exit_status s) { return static_cast<int>(s); }

// An error that ends a verb: reported, and the exit status that says which
// kind it was.
int report(fxtool::exit_status s, const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "fxhost: %s\n", what.c_str());
    return status_code(s);
}

std::vector<std::string> command_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(c->get_name());
    return names;
}

std::string command_list(const CLI::App& app) {
    std::string out;
    for (const std::string& name : command_names(app)) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// The options fxhost takes before its command; the last takes a value, as
// the next argument or after '='.
constexpr std::string_view leading_options[] = {"--help", "-h", "--version", "--allow-foreign",
                                                "--copy-folder"};
constexpr std::string_view valued_option = "--copy-folder";

// The verb follows the options of fxhost itself; an option fxhost does not
// take before it, and a word that is not a verb, are named, rather than left
// to the parser, which would only say that a verb is missing.
bool unknown_command(const CLI::App& app, int argc, char** argv, std::string& what) {
    int at = 1;
    for (; at < argc && argv[at][0] == '-'; ++at) {
        std::string_view a = argv[at];
        if (a.starts_with(std::string(valued_option) + "=")) a = valued_option;
        if (std::find(std::begin(leading_options), std::end(leading_options), a) ==
            std::end(leading_options)) {
            std::string known;
            for (std::string_view o : leading_options)
                known += (known.empty() ? "" : ", ") + std::string(o);
            what = "unknown option '" + std::string(a) + "'; before a command fxhost takes " +
                   known + "; commands: " + command_list(app);
            return true;
        }
        if (a == valued_option && a == argv[at]) {
            ++at;  // its value; the parser says so if there is none
            continue;
        }
        if (a != "--allow-foreign" && a != valued_option)
            return false;  // help or version, whatever follows
    }
    if (at >= argc) {
        what = "no command given; commands: " + command_list(app);
        return true;
    }
    const std::string verb = argv[at];
    const auto names = command_names(app);
    if (std::find(names.begin(), names.end(), verb) != names.end()) return false;
    what = "unknown command '" + verb + "'; commands: " + command_list(app);
    return true;
}

}  // namespace

namespace {

int run_fxhost(int argc, char** argv) {
    CLI::App app{"Load a function library and call it as its host would.", "fxhost"};
    // Every verb takes this footer over when it is added; call puts the
    // reading of its arguments before it.
    app.footer(footer());
    app.require_subcommand(1);
    // Options are --name on every system: on Windows an argument that
    // starts with / is a path (\folder, or /work/... under Wine), not /option.
    app.allow_windows_style_options(false);
    bool allow_foreign = false;
    app.add_flag("--allow-foreign", allow_foreign,
                 "also load a well-formed library that breaks the library contract (it imports, "
                 "needs other libraries, or runs initialisers, TLS callbacks or a DLL entry of its "
                 "own): its code runs as it is loaded. Without it such a file is refused unloaded");
    std::string copy_folder;
    app.add_option("--copy-folder", copy_folder,
                   "Windows: where the private copies of the checked libraries, which the system "
                   "loads, are made, each in a folder of its own (default: FXHOST_COPY_FOLDER, "
                   "else the temporary folder). Under AppLocker or WDAC path rules, which never "
                   "allow a user-writable folder, name one only administrators can change")
        ->type_name("DIR");
    app.fallthrough();  // also after the command
    app.set_version_flag(
        "--version",
        std::string("fxhost " FX_VERSION "\nSHA-256 of the stand-in digest extension: ") +
            fxref::platform_provider() +
            "\nMD5 engine of fxhsum on this processor: " + fxtool::md5_engine_text() +
            "\nMD5 engines fxhost check reaches here: " + fxtool::md5_reach_text());

    std::string describe_lib;
    CLI::App* describe =
        app.add_subcommand("describe",
                           "Show the library's identification block, version record, module "
                           "descriptor and catalogue.");
    describe->add_option("LIB", describe_lib, "the library")->required();

    fxtool::call_options o;
    CLI::App* call =
        app.add_subcommand("call",
                           "Call one function of the library and show its status, result, the host "
                           "messages and service calls it made, and what it asked of the host.");
    call->footer(call_arguments + footer());
    call->add_option("LIB", o.lib, "the library")->required();
    call->add_option("FUNC", o.func, "the function's name, as in the catalogue")->required();
    call->add_option("ARG", o.args, "the function's arguments");
    call->add_option("--capacity", o.capacity, "the result's capacity in bytes (default 1024)")
        ->check(fxtool::integer_range(0, 0x7FFFFFFF));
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

    fxtool::speed_options speed_options;
    CLI::App* speed = fxtool::add_speed_command(app, speed_options);

    fxtool::check_options check_options;
    CLI::App* check = fxtool::add_check_command(app, check_options);

    using fxtool::exit_status;
    std::string unknown;
    // --version stands alone: with anything else it would hide what the
    // rest asked for.
    if (argc > 2 && std::any_of(argv + 1, argv + argc,
                                [](const char* a) { return std::string_view(a) == "--version"; }))
        return report(exit_status::usage, "--version takes no other arguments");
    if (unknown_command(app, argc, argv, unknown)) return report(exit_status::usage, unknown);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version are parse "errors" whose code is 0.
        if (e.get_exit_code() == 0)
            return app.exit(e) == 0 ? status_code(exit_status::success)
                                    : status_code(exit_status::usage);
        return report(exit_status::usage,
                      std::string(e.what()) + " (fxhost " +
                          (argc > 1 && argv[1][0] != '-' ? std::string(argv[1]) + " " : "") +
                          "--help tells more)");
    }

    fxhost::set_default_load_rules({.allow_foreign = allow_foreign});
    if (!copy_folder.empty()) fxhost::set_copy_folder(copy_folder);
    try {
        if (*speed) return status_code(fxtool::run_speed(speed_options));
        if (*check) return status_code(fxtool::run_check(check_options));
        if (*describe) return status_code(fxtool::run_describe(describe_lib));
        return status_code(fxtool::run_call(o));
    } catch (const fxtool::usage_error& e) {
        return report(exit_status::usage, e.what());
    } catch (const fxhost::load_error& e) {
        return report(exit_status::library, e.what());
    } catch (const std::exception& e) {
        // call_failed, or the stand-in host giving up on a call.
        return report(exit_status::failed, e.what());
    }
}

#if defined(_WIN32)

// The console shows the UTF-8 that fxhost writes, in the code page it had
// before once fxhost ends. Output into a file or a pipe is UTF-8 as it is.
UINT console_page_before = 0;
void restore_console_page() { SetConsoleOutputCP(console_page_before); }

void show_utf8_on_console() {
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
        !GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode))
        return;
    console_page_before = GetConsoleOutputCP();
    if (console_page_before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(restore_console_page);
}

#endif

}  // namespace

#if defined(_WIN32)

// Windows hands the arguments over in UTF-16, whatever the code pages; from
// here on every text and path is UTF-8 (host/loader/utf8.hpp).
int wmain(int argc, wchar_t** wargv) {
    show_utf8_on_console();
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(fxhost::utf8_of(std::wstring_view(wargv[i])));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return run_fxhost(argc, argv.data());
}

#else

int main(int argc, char** argv) { return run_fxhost(argc, argv); }

#endif
