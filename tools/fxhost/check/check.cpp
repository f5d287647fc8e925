// Each check is one comparison with a value fixed in records.cpp or in the
// black-box suite (blackbox/), or computed by the platform's own digest code;
// the library under test never supplies an expected value. This file runs
// the records' checks and then the suite's registry for each library, each
// library in a process of its own.

#include "tools/fxhost/check/check.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

#include "binfmt/validate.hpp"
#include "blackbox/cases.hpp"
#include "blackbox/known_answers.hpp"
#include "blackbox/registry.hpp"
#include "blackbox/trampolines.hpp"
#include "host/context/host.hpp"
#include "host/processor/stand_in_processor.hpp"
#include "tools/fxhost/check/file.hpp"
#include "tools/fxhost/check/isolated.hpp"
#include "tools/fxhost/check/lockdown.hpp"
#include "tools/fxhost/check/records.hpp"
#include "tools/fxhost/check/report.hpp"
#include "tools/fxhost/format.hpp"
#include "tools/fxhost/md5_engine.hpp"
#include "tools/fxhost/number_options.hpp"

namespace fxtool {

namespace {

// What one child checks: everything, on the processor as it is; or, with a
// stand-in processor, the groups of the functions that run the MD5 engines,
// with the engine bound that the rule gives the stand-in. The groups that
// come before are then shown only when they fail: they were counted in the
// first child.
struct check_pass {
    bool stand_in = false;
    fx::md5_engine engine = fx::md5_engine::scalar;
};

void check_library(const std::string& name, const check_options& o, const check_pass& pass,
                   tally& t) {
    const auto keep = [&](const group_checks& g) {
        if (!pass.stand_in || !g.ok()) report(g, t);
    };
    group_checks load("library and its exports");
    std::optional<fxhost::library> loaded;
    try {
        // A bare name that names no file fails here already.
        const std::string path = pass.stand_in ? library_path(name) : check_file(name, o.sums, t);
        loaded.emplace(fxhost::library::load(path));
    } catch (const fxhost::load_error& e) {
        // Not a library, or one without both exports.
        load.expect(false, e.what());
        t.unloadable = true;
        report(load, t);
        return;
    }
    if (pass.stand_in)
        std::printf("  engine  %s, with cpuid answered as %s\n", fx::md5_engine_name(pass.engine),
                    processor_text(fx::read_cpu_flags()).c_str());
    const fxhost::library& lib = *loaded;
    // Before the first call into the library: from here on it may make no
    // system call of its own.
    if (const std::string why = forbid_system_calls(lib); !why.empty()) {
        load.expect(false, why);
        report(load, t);
        return;
    }
    load.expect(true, "mcn_main and zqvercn1");
    keep(load);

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
    const fxbb::poisoned_outcome binding =
        fxbb::poisoned_call(reinterpret_cast<const void*>(lib.mcn_main()),
                            reinterpret_cast<std::uint64_t>(h.context()), 0);
    const auto* im = reinterpret_cast<const fx::image_info*>(binding.result);
    group_checks image("identification block");
    image.expect(binding.kept(),
                 "mcn_main did not give back every callee-saved register and rsp (bits " +
                     hex_number(binding.clobbered, 16) + ")");
    check_image(image, lib, im);
    keep(image);
    group_checks version("version record");
    check_version(version, lib, im);
    std::array<std::uint8_t, sizeof(fx::version_record)> bound{};
    lib.zqvercn1()(reinterpret_cast<fx::version_record*>(bound.data()));
    version.expect(unbound_rc == 0,
                   "zqvercn1 returned " + std::to_string(unbound_rc) + " before binding, not 0");
    version.expect(unbound == bound, "the record differs before and after binding");
    keep(version);
    const fx::module_desc* d = im ? im->desc : nullptr;
    group_checks desc("module descriptor");
    check_desc(desc, lib, d);
    keep(desc);
    const expected_module* m = find_module(d);
    group_checks catalog("catalogue");
    check_catalog(catalog, d, m);
    keep(catalog);
    group_checks vector("implementation vector");
    check_vector(vector, d, m);
    keep(vector);
    if (!m || !catalog.ok() || !vector.ok()) return;  // nothing more can be called safely

    const fxhost::module_view v = fxhost::open_module(h, lib);
    fxbb::suite_context suite{h, lib, v, {}, [&t](const group_checks& g) { report(g, t); }};
    for (const auto& e : m->functions) {
        const fxbb::function_descriptor* f = fxbb::descriptor_for(entry_name(e));
        // A catalogue the suite has no row for is the tool's own fault; the
        // library tests name it.
        if (!f) throw std::logic_error("the black-box suite knows no function " + entry_name(e));
        suite.functions.push_back(f);
        t.md5_engines = t.md5_engines || f->md5_engines;
    }
    suite.engine_groups_only = pass.stand_in;
    if (t.md5_engines && !pass.stand_in) std::printf("  engine  %s\n", md5_engine_text().c_str());
    fxbb::run_registry(suite);
}

// What the child process of one library does, natively and on Windows alike.
tally check_in_child(const std::string& name, const check_options& o, const check_pass& pass = {}) {
    end_quietly_on_crash();
    tally t;
    try {
        if (pass.stand_in) {
            const std::string why =
                fxhost::answer_cpuid_as(fxhost::stand_in_for(pass.engine, fx::read_cpu_flags()));
            if (!why.empty()) throw std::runtime_error("cannot stand in a processor: " + why);
        }
        check_library(name, o, pass, t);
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
        "(on Linux the library may make no system call). The MD5 groups run once for each "
        "engine check reaches here (fxhost --version names them): the one the processor gets, "
        "and on Linux with CPUID faulting each other one it can run, on a stand-in processor. "
        "Exit status 0 only when every check passed. It finds broken copies and the breaches of "
        "the contract it can see; a "
        "library made to deceive the process that runs it cannot be ruled out from inside "
        "that process: where a library comes from is what the release's signed SHA256SUMS, "
        "the DLLs' Authenticode signatures and --sums show.");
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
    const auto count = [&](const child_end& e) {
        total.passed += e.counted.passed;
        total.failed += e.counted.failed;
        total.unloadable = total.unloadable || e.counted.unloadable;
        if (!e.finished) {
            crashed = true;
            group_checks g("the checks, in a process of their own");
            g.expect(false, e.trouble);
            report_line(g, total);
        }
    };
    for (const auto& name : o.libs) {
        std::printf("%s\n", name.c_str());
        const child_end e =
            run_isolated([&] { check_in_child(name, o); }, child_arguments(name, o), o.timeout);
        count(e);
        if (!e.finished || !e.counted.md5_engines) continue;
        // Each further engine in a child of its own, natively only: the
        // Windows child is never asked for one (nothing makes cpuid fault
        // there), so it needs no arguments for it.
        for (const engine_reach& r : md5_engines_reached()) {
            if (r.natural) continue;
            if (!r.missing.empty()) {
                std::printf("  engine  %s not reached: %s\n", fx::md5_engine_name(r.engine),
                            r.missing.c_str());
                continue;
            }
            const check_pass pass{true, r.engine};
            count(run_isolated([&] { check_in_child(name, o, pass); }, L"", o.timeout));
        }
    }
    std::printf("%d passed, %d failed\n", total.passed, total.failed);
    std::fflush(stdout);
    if (total.unloadable && !crashed) return exit_status::library;
    return total.failed == 0 ? exit_status::success : exit_status::failed;
}

}  // namespace fxtool
