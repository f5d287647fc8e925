// Each check is one comparison with a value fixed in check_records.cpp, in
// check_faults.cpp or in known_answers.cpp; the library under test never
// supplies an expected value. This file runs them in order for each library.

#include "tools/check.hpp"

#include <cstdio>
#include <exception>
#include <optional>

#include "host/host.hpp"
#include "tools/check_cases.hpp"
#include "tools/check_faults.hpp"
#include "tools/check_records.hpp"
#include "tools/check_report.hpp"
#include "tools/known_answers.hpp"

namespace fxtool {

namespace {

void check_library(const std::string& name, tally& t) {
    std::printf("%s\n", name.c_str());
    group_checks load("library and its exports");
    std::optional<fxhost::library> loaded;
    try {
        loaded.emplace(fxhost::library::load(name));
    } catch (const fxhost::load_error& e) {
        // Not a library, or one without both exports.
        load.expect(false, e.what());
        t.unloadable = true;
        load.report(t);
        return;
    }
    const fxhost::library& lib = *loaded;
    load.expect(true, "mcn_main and zqvercn1");
    std::printf("  file  %s\n", lib.path().c_str());
    load.report(t);

    fxhost::host h;
    const fxhost::recording_scope recording(h);
    const fx::image_info* im = h.bind(lib);
    group_checks image("identification block");
    check_image(image, lib, im);
    image.report(t);
    group_checks version("version record");
    check_version(version, lib, im);
    version.report(t);
    const fx::module_desc* d = im ? im->desc : nullptr;
    group_checks desc("module descriptor");
    check_desc(desc, lib, d);
    desc.report(t);
    const expected_module* m = find_module(d);
    group_checks catalog("catalogue");
    check_catalog(catalog, d, m);
    catalog.report(t);
    group_checks vector("implementation vector");
    check_vector(vector, d, m);
    vector.report(t);
    if (!m || !catalog.ok() || !vector.ok()) return;  // nothing more can be called safely

    const fxhost::module_view v = fxhost::open_module(h, lib);
    std::vector<std::string> functions;
    for (const auto& e : m->entries) functions.emplace_back(e.name);
    for (const auto& group : known::groups_for(functions)) {
        group_checks g(group.title);
        for (const auto& c : group.cases) run_case(g, h, v, c);
        g.report(t);
    }
    for (const auto& f : functions) run_faults(t, h, v, f);
}

}  // namespace

exit_status run_check(const std::vector<std::string>& libs) {
    tally t;
    for (const auto& name : libs) {
        try {
            check_library(name, t);
        } catch (const fxhost::load_error& e) {
            // The stand-in host refused what the library handed over (a
            // dispatcher answering null, say): one failure, and the other
            // libraries are still checked.
            std::printf("  FAIL  %s\n", e.what());
            ++t.failed;
            t.unloadable = true;
        } catch (const std::exception& e) {
            std::printf("  FAIL  %s\n", e.what());
            ++t.failed;
        }
    }
    std::printf("%d passed, %d failed\n", t.passed, t.failed);
    if (t.unloadable) return exit_status::library;
    return t.failed == 0 ? exit_status::success : exit_status::failed;
}

}  // namespace fxtool
