// Each check is one comparison with a value fixed in records.cpp or in the
// black-box suite (blackbox/), or computed by the platform's own digest code;
// the library under test never supplies an expected value. This file runs
// the records' checks and then the suite's registry for each library, each
// library in a process of its own.

#include "tools/fxhost/check/check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "binfmt/validate.hpp"
#include "blackbox/cases.hpp"
#include "blackbox/known_answers.hpp"
#include "blackbox/registry.hpp"
#include "blackbox/trampolines.hpp"
#include "host/context/host.hpp"
#include "host/processor/stand_in_processor.hpp"
#include "tools/fxhost/check/file.hpp"
#include "tools/fxhost/check/isolated.hpp"
#include "tools/fxhost/check/json.hpp"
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
    // system call of its own. Where no filter can be installed, nothing of
    // the library runs unless the operator said to check without it.
    if (const std::string why = o.without_lockdown ? std::string() : forbid_system_calls(lib);
        !why.empty()) {
        load.expect(false, why +
                               " (seccomp filters are not allowed here: an emulator, or a "
                               "container started without them); check where they are, or give "
                               "--without-lockdown to check without one");
        report(load, t);
        return;
    }
    load.expect(true, "mcn_main and zqvercn1");
    keep(load);

    // The version record is the same before the library is bound and after.
    // Every call into the library, this first one included, is made on
    // poisoned registers (call_poisoned), so that code that relies on what
    // a register happens to hold, a usable address in rbp, say, faults.
    const auto zqvercn1 = reinterpret_cast<const void*>(lib.zqvercn1());
    std::array<std::uint8_t, sizeof(fx::version_record)> unbound{};
    const std::uint64_t unbound_rc =
        call_poisoned(zqvercn1, reinterpret_cast<std::uint64_t>(unbound.data()), 0);
    fxhost::host h;
    h.allocation_cap = o.memory_cap_mib << 20;
    h.past_cap = &report_past_cap;
    h.gate = &call_poisoned;
    const fxhost::recording_scope recording(h);
    // The first binding of the process, which sets the library up (its
    // stack guard on Windows, its MD5 engine): code that reads a register
    // it never wrote meets a value no earlier call left there.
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
    call_poisoned(zqvercn1, reinterpret_cast<std::uint64_t>(bound.data()), 0);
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
    if (pass.stand_in) suite.engine = pass.engine;
    suite.engine_groups_only = pass.stand_in;
    if (t.md5_engines && !pass.stand_in) std::printf("  engine  %s\n", md5_engine_text().c_str());
    fxbb::run_registry(suite);
    group_checks kept("registers at every call into the library");
    const poisoned_calls calls = poisoned_calls_made();
    kept.expect(calls.broken == 0, std::to_string(calls.broken) + " of " +
                                       std::to_string(calls.made) +
                                       " calls did not give back every callee-saved register "
                                       "and rsp");
    report(kept, t);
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
            // A kernel or hypervisor that takes the request but leaves cpuid
            // answering natively would have the other engine checked twice.
            if (fx::md5_engine_for(fx::read_cpu_flags()) != pass.engine)
                throw std::runtime_error(
                    std::string("cannot stand in a processor: cpuid is not answered as one that "
                                "gets the ") +
                    fx::md5_engine_name(pass.engine) + " engine");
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
    if (const std::string folder = fxhost::copy_folder(); !folder.empty())
        args += L"--copy-folder " + quoted_argument(folder) + L" ";
    if (!o.sums.empty()) args += L"--sums " + quoted_argument(o.sums) + L" ";
    args += L"--memory-cap " + std::to_wstring(o.memory_cap_mib) + L" ";
    if (o.json) args += L"--json ";
    if (o.without_lockdown) args += L"--without-lockdown ";
    return args + L"-- " + quoted_argument(name);
}

}  // namespace

CLI::App* add_check_command(CLI::App& app, check_options& o) {
    CLI::App* check = app.add_subcommand(
        "check",
        "Verify deployed libraries: the file (path, size, SHA-256, SHA256SUMS), records, "
        "catalogue, host services, known answers of every function, and their failure paths, "
        "each library in a process of its own. The MD5 groups run once for each "
        "engine check reaches here (fxhost --version names them): the one the processor gets, "
        "and on Linux with CPUID faulting each other one it can run, on a stand-in processor. "
        "Exit status 0 only when every check passed. The library's process only executes the "
        "cases it reads from a pipe and writes back what it observed; this process draws their "
        "inputs from a seed it keeps (shown; --seed N gives it again) plus the fixed known "
        "answers, and judges every observation against its own oracle. A pass means the "
        "library, in its own process, gave the right answers to inputs it could not know in "
        "advance. It cannot rule out a library that answers right only when it is checked: "
        "where a library comes from is what the release's signed SHA256SUMS, the DLLs' "
        "Authenticode signatures and --sums show. On Linux the library's process runs under a "
        "seccomp allowlist (reading its cases, writing what it observed, memory, threads, "
        "ending): any other system call, whoever makes it, and any from the library's own "
        "code ends its check. On Windows its job holds one process; under Wine a raw Linux "
        "fork escapes any job.");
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
    check
        ->add_option("--memory-cap", o.memory_cap_mib,
                     "mebibytes each library may take from the host's allocator in all; a "
                     "library that asks for more is refused the block and fails its checks "
                     "(default 1024)")
        ->type_name("MIB")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 20));
    check->add_flag("--json", o.json,
                    "write one JSON document instead of the text: each library's file, groups with "
                    "their counts and every failure, engines, verdict, and the lockdown in force "
                    "(its schema: docs/integration.md)");
    check->add_flag(
        "--without-lockdown", o.without_lockdown,
        "check without the seccomp filter that keeps the library from making system calls "
        "(Linux; for an emulator or a container that allows none); the verdict says so");
    // The child process of one library, as fxhost starts it on Windows.
    check->add_flag("--in-child", o.in_child)->group("");
    check->add_option("--report-handle", o.report_handle)->group("");
    return check;
}

namespace {

// Around what a child showed before it crashed or ran out of time, among the
// lines kept for the document: its groups were not counted.
constexpr std::string_view uncounted_mark = "@uncounted";
constexpr std::string_view counted_mark = "@counted";

// Whether the library's code ran with no system call allowed to it.
bool lockdown_in_force(const check_options& o) {
#if defined(__linux__)
    return !o.without_lockdown;
#else
    (void)o;
    return false;
#endif
}

std::string lockdown_json(const check_options& o) {
#if defined(__linux__)
    const char* what = o.without_lockdown
                           ? "none: --without-lockdown, the library's code could make system calls"
                           : "seccomp: an allowlist of system calls; any other, whoever "
                             "makes it, and any from the library's code ends its check";
#else
    const char* what = "none: Windows has no system-call filter";
#endif
    return std::string("{\"in_force\": ") + (lockdown_in_force(o) ? "true" : "false") +
           ", \"what\": " + json_string(what) + "}";
}

// The verdict of a tally, as the document says it.
std::string verdict(const tally& t, bool crashed, const check_options& o) {
    if (t.unloadable && !crashed) return "not loaded";
    if (t.failed != 0) return "failed";
    return o.without_lockdown && !lockdown_in_force(o) ? "passed without lockdown" : "passed";
}

// One library's part of the document, from what its children printed
// (kept: the file's lines, the engines, each group as JSON, anything else)
// and the counts of their reports.
std::string library_json(const std::string& name, const std::vector<std::string>& kept,
                         const tally& counted, bool crashed, const check_options& o) {
    std::string path = "null", size = "null", sha = "null", sums = "null";
    std::string groups, engines, unreached, output;
    std::string engine;  // the engine of the child whose lines these are
    const auto add = [](std::string& list, const std::string& item) {
        list += (list.empty() ? "" : ", ") + item;
    };
    bool counted_groups = true;
    for (const std::string& line : kept) {
        if (line == uncounted_mark || line == counted_mark) {
            counted_groups = line == counted_mark;
            continue;
        }
        std::string v;
        const auto after = [&](std::string_view head) {
            if (line.rfind(head, 0) != 0) return false;
            v = line.substr(head.size());
            return true;
        };
        if (after("  file    ")) {
            path = json_string(v);
        } else if (after("  size    ")) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            if (end != v.c_str() && std::string_view(end).starts_with(" byte"))
                size = std::to_string(n);
        } else if (after("  sha256  ")) {
            if (v.find(' ') == std::string::npos) sha = json_string(v);
        } else if (after("  sums    ")) {
            sums = json_string(v);
        } else if (after("  engine  ")) {
            const auto not_reached = v.find(" not reached: ");
            if (not_reached != std::string::npos) {
                add(unreached, "{\"engine\": " + json_string(v.substr(0, not_reached)) +
                                   ", \"why\": " + json_string(v.substr(not_reached + 14)) + "}");
            } else {
                // "NAME: why the processor gets it" for the processor's own,
                // "NAME, with cpuid answered as ..." for a stand-in.
                const auto cut = std::min(v.find_first_of(":,"), v.size());
                std::string how = v.substr(cut);
                how.erase(0, how.find_first_not_of(":, "));
                engine = v.substr(0, cut);
                add(engines,
                    "{\"engine\": " + json_string(engine) + ", \"how\": " + json_string(how) + "}");
            }
        } else if (after(json_group_prefix) && v.starts_with("{") && v.ends_with("]}")) {
            // Only a group of a function of the engines ran one: its title
            // names it.
            const bool ran_engine =
                !engine.empty() && v.find(" (" + engine + " engine)\"") != std::string::npos;
            add(groups, v.substr(0, v.size() - 1) +
                            ", \"engine\": " + (ran_engine ? json_string(engine) : "null") +
                            ", \"counted\": " + (counted_groups ? "true" : "false") + "}");
        } else {
            add(output, json_string(line));
        }
    }
    const std::string v = verdict(counted, crashed, o);
    return "{\"name\": " + json_string(name) + ", \"path\": " + path + ", \"size\": " + size +
           ", \"sha256\": " + sha + ", \"sums\": " + sums + ", \"engines\": [" + engines +
           "], \"engines_not_reached\": [" + unreached + "], \"groups\": [" + groups +
           "], \"passed\": " + std::to_string(counted.passed) +
           ", \"failed\": " + std::to_string(counted.failed) + ", \"verdict\": " + json_string(v) +
           ", \"output\": [" + output + "]}";
}

}  // namespace

exit_status run_check(const check_options& o) {
    set_json_groups(o.json);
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
    std::string libraries;
    for (const auto& name : o.libs) {
        tally counted;  // this library's
        bool library_crashed = false;
        std::vector<std::string> kept;
        std::vector<std::string>* keep = o.json ? &kept : nullptr;
        // A child's checks count only from a report that is whole: one that
        // crashed or ran out of time counts as one failed check, whatever
        // its groups said before.
        const auto count = [&](const child_end& e, std::size_t first_line) {
            if (o.json && !e.finished) {
                // What it showed stays in the document, marked as not counted.
                kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(first_line),
                            std::string(uncounted_mark));
                kept.push_back(std::string(counted_mark));
            }
            if (e.finished) {
                counted.passed += e.counted.passed;
                counted.failed += e.counted.failed;
                counted.unloadable = counted.unloadable || e.counted.unloadable;
                return;
            }
            library_crashed = true;
            group_checks g("the checks, in a process of their own");
            g.expect(false, e.trouble);
            if (!o.json) {
                report_line(g, counted);
                return;
            }
            ++counted.failed;
            kept.push_back(
                std::string(json_group_prefix) + "{\"title\": " + json_string(g.title()) +
                ", \"passed\": 0, \"failed\": 1, \"failures\": [" + json_string(e.trouble) + "]}");
        };
        if (!o.json) std::printf("%s\n", name.c_str());
        const child_end e = run_isolated([&] { check_in_child(name, o); }, child_arguments(name, o),
                                         o.timeout, keep);
        count(e, 0);
        if (e.finished && e.counted.md5_engines) {
            // Each further engine in a child of its own, natively only: the
            // Windows child is never asked for one (nothing makes cpuid
            // fault there), so it needs no arguments for it.
            for (const engine_reach& r : md5_engines_reached()) {
                if (r.natural) continue;
                if (!r.missing.empty()) {
                    const std::string line = std::string("  engine  ") +
                                             fx::md5_engine_name(r.engine) +
                                             " not reached: " + r.missing;
                    if (o.json)
                        kept.push_back(line);
                    else
                        std::printf("%s\n", line.c_str());
                    continue;
                }
                const check_pass pass{true, r.engine};
                const std::size_t first_line = kept.size();
                count(run_isolated([&] { check_in_child(name, o, pass); }, L"", o.timeout, keep),
                      first_line);
            }
        }
        total.passed += counted.passed;
        total.failed += counted.failed;
        total.unloadable = total.unloadable || counted.unloadable;
        crashed = crashed || library_crashed;
        if (o.json)
            libraries += (libraries.empty() ? "\n    " : ",\n    ") +
                         library_json(name, kept, counted, library_crashed, o);
    }
    const exit_status status = total.unloadable && !crashed ? exit_status::library
                               : total.failed == 0          ? exit_status::success
                                                            : exit_status::failed;
    const std::string v = verdict(total, crashed, o);
    if (o.json) {
        char timeout[32];
        std::snprintf(timeout, sizeof timeout, "%g", o.timeout);
        std::printf(
            "{\"fxhost\": %s, \"lockdown\": %s, \"timeout_seconds\": %s,\n"
            "  \"libraries\": [%s\n  ],\n"
            "  \"passed\": %d, \"failed\": %d, \"verdict\": %s, \"exit_status\": %d}\n",
            json_string(FX_VERSION).c_str(), lockdown_json(o).c_str(), timeout, libraries.c_str(),
            total.passed, total.failed, json_string(v).c_str(), static_cast<int>(status));
    } else {
        std::printf("%d passed, %d failed%s\n", total.passed, total.failed,
                    o.without_lockdown && !lockdown_in_force(o) ? ", without lockdown" : "");
    }
    std::fflush(stdout);
    return status;
}

}  // namespace fxtool
