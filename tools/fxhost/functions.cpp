/*
 * Prints the names in a library's catalogue, in entry order, after loading the library and opening
 * its module through a host.
 */
#include "tools/fxhost/functions.hpp"

#include <cstdio>
#include <cstring>

#include "host/context/host.hpp"

namespace fxtool {

CLI::App* add_functions_command(CLI::App& app, functions_options& o) {
    CLI::App* functions = app.add_subcommand("functions", "List the library's functions.");
    functions->add_option("LIB", o.lib, "the library")->required();
    return functions;
}

exit_status run_functions(const functions_options& o) {
    fxhost::library lib = fxhost::library::load(o.lib);
    fxhost::host h;
    const fxhost::module_view v = fxhost::open_module(h, lib);
    // Entries are numbered from 1, so count itself is included. The printed length is bounded
    // because a name may fill its field without a terminator.
    for (int k = 1; k <= v.count(); ++k)
        std::printf("%.*s\n", static_cast<int>(strnlen(v.entry(k).name, sizeof v.entry(k).name)),
                    v.entry(k).name);
    return exit_status::success;
}

}  // namespace fxtool
