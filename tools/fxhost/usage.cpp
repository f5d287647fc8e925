#include "tools/fxhost/usage.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "reference/platform_digest.hpp"
#include "tools/fxhost/md5_engine.hpp"

namespace fxhost {

namespace {

// The examples name the files of the build this program comes from.
#if defined(_WIN32)
constexpr const char* example_files = "(fxhsum.dll, build/windows/bin/fxhsum.dll)";
#else
constexpr const char* example_files = "(./fxhsum.so, build/native/bin/fxhsum.so)";
#endif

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

// The options fxhost takes before its command, as add_global_options adds
// them: a flag, one that takes a value (as the next argument or after '='),
// and the two that print and end.
constexpr std::string_view allow_foreign_option = "--allow-foreign";
constexpr std::string_view valued_option = "--copy-folder";
constexpr std::string_view leading_options[] = {"--help", "-h", "--version", allow_foreign_option,
                                                valued_option};

}  // namespace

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
        if (a != allow_foreign_option && a != valued_option)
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

std::string version_text() {
    return std::string("fxhost " FX_VERSION "\nSHA-256 of the stand-in digest extension: ") +
           fxref::platform_provider() +
           "\nMD5 engine of fxhsum on this processor: " + md5_engine_text() +
           "\nMD5 engines fxhost check reaches here: " + md5_reach_text();
}

void add_global_options(CLI::App& app, global_options& g) {
    // Every verb takes this footer over when it is added; call puts the
    // reading of its arguments before it.
    app.footer(footer());
    app.require_subcommand(1);
    // Options are --name on every system: on Windows an argument that
    // starts with / is a path (\folder, or /work/... under Wine), not /option.
    app.allow_windows_style_options(false);
    app.add_flag(std::string(allow_foreign_option), g.allow_foreign,
                 "also load a well-formed library that breaks the library contract (it imports, "
                 "needs other libraries, or runs initialisers, TLS callbacks or a DLL entry of its "
                 "own): its code runs as it is loaded. Without it such a file is refused unloaded");
    app.add_option(std::string(valued_option), g.copy_folder,
                   "Windows: where the private copies of the checked libraries, which the system "
                   "loads, are made, each in a folder of its own (default: FXHOST_COPY_FOLDER, "
                   "else the temporary folder). Under AppLocker or WDAC path rules, which never "
                   "allow a user-writable folder, name one only administrators can change")
        ->type_name("DIR");
    app.fallthrough();  // also after the command
    app.set_version_flag("--version", version_text());
}

// An error that ends a verb: reported, and the exit status that says which
// kind it was.
int report(exit_status s, const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "fxhost: %s\n", what.c_str());
    return status_code(s);
}

}  // namespace fxhost
