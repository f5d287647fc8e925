// Each check is one comparison with a value fixed in check_records.cpp, in
// check_faults.cpp, in check_paths.cpp or in known_answers.cpp, or computed by
// the platform's own digest code; the library under test never supplies an
// expected value. This file runs them in order for each library, each
// library in a process of its own.

#include "tools/check.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>

#include "host/context/host.hpp"
#include "tools/check_cases.hpp"
#include "tools/check_faults.hpp"
#include "tools/check_file.hpp"
#include "tools/check_isolated.hpp"
#include "tools/check_lockdown.hpp"
#include "tools/check_paths.hpp"
#include "tools/check_records.hpp"
#include "tools/check_report.hpp"
#include "tools/format.hpp"
#include "tools/known_answers.hpp"
#include "tools/number_options.hpp"
#include "tools/poisoned_call.hpp"

namespace fxtool {

namespace {

void check_library(const std::string& name, const check_options& o, tally& t) {
    group_checks load("library and its exports");
    std::optional<fxhost::library> loaded;
    try {
        // A bare name that names no file fails here already.
        const std::string path = check_file(name, o.sums, t);
        loaded.emplace(fxhost::library::load(path));
    } catch (const fxhost::load_error& e) {
        // Not a library, or one without both exports.
        load.expect(false, e.what());
        t.unloadable = true;
        load.report(t);
        return;
    }
    const fxhost::library& lib = *loaded;
    // Before the first call into the library: from here on it may make no
    // system call of its own.
    if (const std::string why = forbid_system_calls(lib); !why.empty()) {
        load.expect(false, why);
        load.report(t);
        return;
    }
    load.expect(true, "mcn_main and zqvercn1");
    load.report(t);

    // The version record is the same before the library is bound and after.
    std::array<std::uint8_t, sizeof(fx::version_record)> unbound{};
    const std::uint64_t unbound_rc =
        lib.zqvercn1()(reinterpret_cast<fx::version_record*>(unbound.data()));
    fxhost::host h;
    const fxhost::recording_scope recording(h);
    // The first binding of the process, which sets the library up (its
    // stack guard on Windows, its MD5 engine), on poisoned registers, as
    // the digests are: code that reads a register it never wrote meets a
    // value no earlier call left there.
    const fx::image_info* im = fxtool_poisoned_entry(h.context(), 0, lib.mcn_main());
    const std::uint64_t clobbered = fxtool_clobbered;
    group_checks image("identification block");
    image.expect(clobbered == 0, "mcn_main did not give back every callee-saved register (bits " +
                                     hex_number(clobbered, 16) + ")");
    check_image(image, lib, im);
    image.report(t);
    group_checks version("version record");
    check_version(version, lib, im);
    std::array<std::uint8_t, sizeof(fx::version_record)> bound{};
    lib.zqvercn1()(reinterpret_cast<fx::version_record*>(bound.data()));
    version.expect(unbound_rc == 0,
                   "zqvercn1 returned " + std::to_string(unbound_rc) + " before binding, not 0");
    version.expect(unbound == bound, "the record differs before and after binding");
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

    run_service_checks(t, h, d);
    const fxhost::module_view v = fxhost::open_module(h, lib);
    std::vector<std::string> functions;
    for (const auto& e : m->entries) functions.emplace_back(e.name);
    for (const auto& group : known::groups_for(functions)) {
        group_checks g(group.title);
        for (const auto& c : group.cases) run_case(g, h, v, c);
        g.report(t);
    }
    run_path_checks(t, h, v, functions);
    for (const auto& f : functions) run_faults(t, h, v, f);
    run_provider_checks(t, h, lib, v, functions);
    run_entry_checks(t, lib);
}

// What the child process of one library does, natively and on Windows alike.
tally check_in_child(const std::string& name, const check_options& o) {
    end_quietly_on_crash();
    tally t;
    try {
        check_library(name, o, t);
    } catch (const fxhost::load_error& e) {
        // The stand-in host refused what the library handed over (a
        // dispatcher answering null, say).
        std::printf("  FAIL  %s\n", e.what());
        ++t.failed;
        t.unloadable = true;
    } catch (const std::exception& e) {
        std::printf("  FAIL  %s\n", e.what());
        ++t.failed;
    }
    report_done(t);
    return t;
}

std::wstring child_arguments(const std::string& name, const check_options& o) {
    std::wstring args;
    // The child loads by the same rules as its parent.
    if (fxhost::default_load_rules().allow_foreign) args += L"--allow-foreign ";
    if (!o.sums.empty()) args += L"--sums " + quoted_argument(o.sums) + L" ";
    return args + L"-- " + quoted_argument(name);
}

}  // namespace

CLI::App* add_check_command(CLI::App& app, check_options& o) {
    CLI::App* check = app.add_subcommand(
        "check",
        "Verify deployed libraries: the file (path, size, SHA-256, SHA256SUMS), records, "
        "catalogue, host services, known answers of every function, and their failure paths, "
        "each library in a process of its own, whose counts come on a channel of their own "
        "(on Linux the library may make no system call). Exit status 0 only when every check "
        "passed. It finds broken copies and the breaches of the contract it can see; a "
        "library made to deceive the process that runs it cannot be ruled out from inside "
        "that process: where a library comes from is what its signature and --sums show.");
    check->add_option("LIB", o.libs, "the libraries")->required();
    check
        ->add_option("--sums", o.sums,
                     "compare each library's bytes with this SHA256SUMS file (by default a "
                     "bare module name is compared with the SHA256SUMS of its install, if any)")
        ->type_name("FILE");
    check
        ->add_option("--timeout", o.timeout,
                     "seconds each library's checks may take before its process is stopped and "
                     "counted as failed (default 60)")
        ->check(finite_range(0.01, 86400));
    // The child process of one library, as fxhost starts it on Windows.
    check->add_flag("--in-child", o.in_child)->group("");
    check->add_option("--report-handle", o.report_handle)->group("");
    return check;
}

exit_status run_check(const check_options& o) {
    if (o.in_child) {
        if (o.libs.size() != 1) throw usage_error("--in-child takes one library");
        if (!take_report_channel(o.report_handle))
            throw usage_error(
                "--in-child is for the process that fxhost check starts for each library, "
                "with the pipe it reports on; run fxhost check LIB instead");
        const tally t = check_in_child(o.libs.front(), o);
        return t.failed == 0  ? exit_status::success
               : t.unloadable ? exit_status::library
                              : exit_status::failed;
    }
    if (!o.sums.empty()) read_sums(o.sums);  // a mistake stops before anything runs
    tally total;
    bool crashed = false;
    for (const auto& name : o.libs) {
        std::printf("%s\n", name.c_str());
        const child_end e =
            run_isolated([&] { check_in_child(name, o); }, child_arguments(name, o), o.timeout);
        total.passed += e.counted.passed;
        total.failed += e.counted.failed;
        total.unloadable = total.unloadable || e.counted.unloadable;
        if (!e.finished) {
            crashed = true;
            group_checks g("the checks, in a process of their own");
            g.expect(false, e.trouble);
            g.report_line(total);
        }
    }
    std::printf("%d passed, %d failed\n", total.passed, total.failed);
    std::fflush(stdout);
    if (total.unloadable && !crashed) return exit_status::library;
    return total.failed == 0 ? exit_status::success : exit_status::failed;
}

}  // namespace fxtool
