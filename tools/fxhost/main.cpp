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
// knows one library from another. The verbs are a table (verbs.inc); the
// words around them are usage.cpp's.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "host/loader/loader.hpp"
#include "host/loader/utf8.hpp"
#include "tools/fxhost/exit_status.hpp"
#include "tools/fxhost/usage.hpp"
#include "tools/fxhost/verbs.hpp"

namespace {

using fxhost::exit_status;
using fxhost::report;
using fxhost::status_code;

// Parses the command line; a usage error, --help and --version end fxhost
// here, with what it returns in *done.
bool parse(CLI::App& app, int argc, char** argv, int* done) {
    std::string unknown;
    // --version stands alone: with anything else it would hide what the
    // rest asked for.
    if (argc > 2 && std::any_of(argv + 1, argv + argc,
                                [](const char* a) { return std::string_view(a) == "--version"; })) {
        *done = report(exit_status::usage, "--version takes no other arguments");
        return false;
    }
    if (fxhost::unknown_command(app, argc, argv, unknown)) {
        *done = report(exit_status::usage, unknown);
        return false;
    }
    try {
        app.parse(argc, argv);
        return true;
    } catch (const CLI::ParseError& e) {
        // --help and --version are parse "errors" whose code is 0.
        if (e.get_exit_code() == 0)
            *done = app.exit(e) == 0 ? status_code(exit_status::success)
                                     : status_code(exit_status::usage);
        else
            *done = report(exit_status::usage,
                           std::string(e.what()) + " (fxhost " +
                               (argc > 1 && argv[1][0] != '-' ? std::string(argv[1]) + " " : "") +
                               "--help tells more)");
        return false;
    }
}

int run_fxhost(int argc, char** argv) {
    CLI::App app{"Load a function library and call it as its host would.", "fxhost"};
    fxhost::global_options g;
    fxhost::add_global_options(app, g);
    std::vector<fxhost::added_verb> verbs;
    try {
        verbs = fxhost::add_verbs(app);
    } catch (const std::logic_error& e) {
        return report(exit_status::failed, std::string("internal error: ") + e.what());
    }
    if (int done = 0; !parse(app, argc, argv, &done)) return done;

    standin::set_default_load_rules({.allow_foreign = g.allow_foreign});
    if (!g.copy_folder.empty()) standin::set_copy_folder(g.copy_folder);
    try {
        return status_code(fxhost::run_parsed(verbs));
    } catch (const fxhost::usage_error& e) {
        return report(exit_status::usage, e.what());
    } catch (const standin::load_error& e) {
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
    for (int i = 0; i < argc; ++i) args.push_back(standin::utf8_of(std::wstring_view(wargv[i])));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return run_fxhost(argc, argv.data());
}

#else

int main(int argc, char** argv) { return run_fxhost(argc, argv); }

#endif
