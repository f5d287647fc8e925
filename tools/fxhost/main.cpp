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

using fxtool::exit_status;
using fxtool::report;
using fxtool::status_code;

// The options of fxhost itself, before or after its verb.
struct global_options {
    bool allow_foreign = false;
    std::string copy_folder;
};

void add_global_options(CLI::App& app, global_options& g) {
    // Every verb takes this footer over when it is added; call puts the
    // reading of its arguments before it.
    app.footer(fxtool::footer());
    app.require_subcommand(1);
    // Options are --name on every system: on Windows an argument that
    // starts with / is a path (\folder, or /work/... under Wine), not /option.
    app.allow_windows_style_options(false);
    app.add_flag("--allow-foreign", g.allow_foreign,
                 "also load a well-formed library that breaks the library contract (it imports, "
                 "needs other libraries, or runs initialisers, TLS callbacks or a DLL entry of its "
                 "own): its code runs as it is loaded. Without it such a file is refused unloaded");
    app.add_option("--copy-folder", g.copy_folder,
                   "Windows: where the private copies of the checked libraries, which the system "
                   "loads, are made, each in a folder of its own (default: FXHOST_COPY_FOLDER, "
                   "else the temporary folder). Under AppLocker or WDAC path rules, which never "
                   "allow a user-writable folder, name one only administrators can change")
        ->type_name("DIR");
    app.fallthrough();  // also after the command
    app.set_version_flag("--version", fxtool::version_text());
}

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
    if (fxtool::unknown_command(app, argc, argv, unknown)) {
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
    global_options g;
    add_global_options(app, g);
    const std::vector<fxtool::added_verb> verbs = fxtool::add_verbs(app);
    if (int done = 0; !parse(app, argc, argv, &done)) return done;

    fxhost::set_default_load_rules({.allow_foreign = g.allow_foreign});
    if (!g.copy_folder.empty()) fxhost::set_copy_folder(g.copy_folder);
    try {
        return status_code(fxtool::run_parsed(verbs));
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
