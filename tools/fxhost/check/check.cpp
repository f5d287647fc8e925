// Each check is one comparison, made in the parent, with a value fixed in
// the black-box suite (blackbox/: the known answers, the records' rules, the
// catalogues) or computed by the platform's own digest code; the library
// under test never supplies an expected value. For each library the parent
// checks the file, then starts a child that loads the library and only
// performs the cases it is sent (serve_cases), and runs the records' checks
// and the suite's registry against that child, drawing the inputs from the
// run's seed and judging every observation here.
//
// What a pass proves: the library, in its own process, gave the right answer
// to inputs it could not know in advance, and kept the contract as far as
// the observations show it (results, the extension's counters, services,
// registers). What it cannot prove: that a library answers right when it is
// not checked; one that behaves only while it is watched cannot be ruled out
// by any check, which is why where a library comes from is for its
// signatures and SHA256SUMS to establish.

#include "tools/fxhost/check/check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "blackbox/local_executor.hpp"
#include "blackbox/records.hpp"
#include "blackbox/registry.hpp"
#include "blackbox/wire.hpp"
#include "host/context/host.hpp"
#include "host/loader/utf8.hpp"
#include "host/processor/stand_in_processor.hpp"
#include "reference/platform_digest.hpp"
#include "tools/fxhost/check/file.hpp"
#include "tools/fxhost/check/isolated.hpp"
#include "tools/fxhost/check/json.hpp"
#include "tools/fxhost/check/lockdown.hpp"
#include "tools/fxhost/check/report.hpp"
#include "tools/fxhost/format.hpp"
#include "tools/fxhost/md5_engine.hpp"
#include "tools/fxhost/number_options.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fxhost {

namespace {

namespace wire = blackbox::wire;

// How the child's answer to its load case begins when the filter could not
// be installed: the parent words that failure itself.
constexpr std::string_view lockdown_prefix = "lockdown: ";

// What one child checks: everything, on the processor as it is; or, with a
// stand-in processor, the groups of the functions that run the MD5 engines,
// with the engine bound that the rule gives the stand-in. The groups that
// come before are then shown only when they fail: they were counted with
// the first child.
struct check_pass {
    bool stand_in = false;
    fx::md5_engine engine = fx::md5_engine::scalar;
};

// The child's side, natively and on Windows alike: the first case loads the
// library (on a stand-in processor if asked), then every other case is
// performed on it and answered, until the case pipe ends. Nothing here
// prints: whatever goes wrong is an answer, or the child's end.
class child_server {
public:
    child_server(channel cases, channel observations) : in_(cases) {
        set_observation_channel(observations);
    }

    int serve() {
        end_quietly_on_crash();
        std::optional<wire::frame> first = next();
        if (!first) return 0;
        const blackbox::call_case load = wire::decode_case(first->payload);
        if (load.what != blackbox::action::load) return 3;
        blackbox::observation loaded = this->load(load);
        const bool ready = loaded.done;
        answer(first->id, loaded);
        if (!ready) return 0;
        blackbox::local_executor exec(*host_, *lib_);
        // Every end from here is at once: unloading the library would close
        // and unmap, which the locked-down child may not do.
        while (std::optional<wire::frame> f = next()) {
            if (f->kind != wire::frame_kind::call) std::_Exit(3);
            blackbox::observation o;
            try {
                o = exec.run(wire::decode_case(f->payload));
            } catch (const std::exception&) {
                std::_Exit(3);
            }
            answer(f->id, o);
        }
        std::_Exit(0);
    }

private:
    blackbox::observation load(const blackbox::call_case& c) {
        blackbox::observation o;
        o.done = false;
        try {
            if (c.engine >= 0) {
                const auto engine = static_cast<fx::md5_engine>(c.engine);
                if (const std::string why = standin::answer_cpuid_for(engine); !why.empty())
                    throw std::runtime_error("cannot stand in a processor: " + why);
            }
            lib_.emplace(standin::library::load(c.text));
        } catch (const std::exception& e) {
            o.why = e.what();
            return o;
        }
        host_.emplace();
        host_->allocation_cap = c.number;
        host_->past_cap = &report_past_cap;
        host_->gate = &blackbox::counted_poisoned_call;
        recording_.emplace(*host_);
        // The stand-in extension's digests are the platform's: whatever it
        // reads to set itself up (OpenSSL's configuration, its providers)
        // is read now, while the child may still open files.
        {
            fxref::platform_sha256 warm;
            std::uint8_t out[fxref::sha256_size];
            if (!warm.ok() || !warm.update("", 0) || !warm.finish(out)) {
                o.why = "the platform's SHA-256 cannot be set up";
                return o;
            }
        }
        // The C library sets up its threads at the first one (a signal
        // handler among them): the concurrent cases' threads find it done.
        std::thread([] {}).join();
        // The single point where the child is locked down: after the library
        // is loaded and before the first instruction of it runs. From here
        // on the child reads its case pipe (in_) and writes its observation
        // pipe (observation_channel()), and touches nothing else: no file,
        // no stdout or stderr. Those two are all the filter allows.
        if (c.a0 == 0) {
            const allowed_descriptors io{.readable = {static_cast<int>(in_)},
                                         .writable = {static_cast<int>(observation_channel())}};
            if (const std::string why = forbid_system_calls(*lib_, io); !why.empty()) {
                o.why = std::string(lockdown_prefix) + why;
                return o;
            }
        }
        o.done = true;
        return o;
    }

    void answer(std::uint32_t id, const blackbox::observation& o) {
        const blackbox::bytes payload = wire::encode_observation(o);
        const blackbox::bytes f = wire::encode_frame(wire::frame_kind::observed, id, payload);
        if (!send_bytes(f.data(), f.size())) std::_Exit(4);
    }

    // The next frame, or none when the pipe ends; a broken one ends the child.
    std::optional<wire::frame> next() {
        for (;;) {
            if (std::optional<wire::frame> f = reader_.next()) return f;
            std::uint8_t buf[1 << 16];
            const long n = read_some(buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            try {
                reader_.take({buf, static_cast<std::size_t>(n)});
            } catch (const wire::wire_error&) {
                std::_Exit(3);
            }
        }
    }

    long read_some(std::uint8_t* buf, std::size_t n) {
#if defined(_WIN32)
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(in_), buf, static_cast<DWORD>(n), &got, nullptr))
            return -1;
        return static_cast<long>(got);
#else
        for (;;) {
            const ssize_t got = read(static_cast<int>(in_), buf, n);
            if (got < 0 && errno == EINTR) continue;
            return static_cast<long>(got);
        }
#endif
    }

    channel in_;
    wire::frame_reader reader_;
    std::optional<standin::library> lib_;
    std::optional<standin::host> host_;
    std::optional<standin::recording_scope> recording_;
};

int serve_cases(channel cases, channel observations) {
    try {
        return child_server(cases, observations).serve();
    } catch (const std::exception&) {
        return 3;
    }
}

// The parent's side of one child: the file, the load, the records and the
// registry, each group judged here.
class library_check {
public:
    library_check(const std::string& name, const check_options& o, const check_pass& pass, tally& t)
        : name_(name), o_(o), pass_(pass), t_(t) {}

    // "" when the child's part went well, else what went wrong with it.
    std::string run(const std::wstring& child_args) {
        const auto keep = [&](const group_checks& g) {
            ++groups_;
            if (!pass_.stand_in || !g.ok()) report(g, t_);
        };
        std::string path;
        try {
            // A bare name that names no file fails here already.
            path = pass_.stand_in ? library_path(name_) : check_file(name_, o_.sums, t_);
        } catch (const standin::load_error& e) {
            group_checks load("library and its exports");
            load.expect(false, e.what());
            t_.unloadable = true;
            report(load, t_);
            return {};
        }
        child_executor child(&serve_cases, child_args, o_.timeout, [this] { return groups_; });
        try {
            run_on(child, path, keep);
        } catch (const blackbox::execution_failure& e) {
            child.finish();
            return e.what();
        }
        return child.finish();
    }

private:
    void run_on(child_executor& child, const std::string& path, const blackbox::report_fn& keep) {
        if (!load_in_child(child, path, keep)) return;
        // Every call into the library, the first binding included, is made
        // on poisoned registers, so that code that relies on what a
        // register happens to hold, a usable address in rbp, say, faults.
        const std::string stem = standin::utf8_of(standin::path_of(path).stem());
        const blackbox::records_outcome records = blackbox::check_records(child, stem, keep);
        if (!records.callable) return;  // nothing more can be called safely

        blackbox::suite_context ctx{.exec = child,
                                    .functions = functions_of(records),
                                    .report =
                                        [this](const group_checks& g) {
                                            ++groups_;
                                            report(g, t_);
                                        },
                                    .seed = o_.seed};
        if (pass_.stand_in) ctx.engine = pass_.engine;
        ctx.engine_groups_only = pass_.stand_in;
        if (!open_for_suite(ctx)) return;
        if (t_.md5_engines && !pass_.stand_in) say("  engine  " + md5_engine_text());
        blackbox::run_registry(ctx);
        check_registers_kept(child, ctx);
    }

    // The library loaded in the child, on a stand-in processor if this pass
    // has one; false, with the group shown, when it is not.
    bool load_in_child(child_executor& child, const std::string& path,
                       const blackbox::report_fn& keep) {
        group_checks load("library and its exports");
        const blackbox::observation loaded =
            child.run({.what = blackbox::action::load,
                       .a0 = o_.without_lockdown ? 1u : 0u,
                       .text = path,
                       .engine = pass_.stand_in ? static_cast<int>(pass_.engine) : -1,
                       .number = o_.memory_cap_mib << 20});
        if (!loaded.done) {
            const bool locked_out = loaded.why.starts_with(lockdown_prefix);
            const std::string why = shown(loaded.why);
            if (locked_out) {
                // Where no filter can be installed, nothing of the library
                // runs unless the operator said to check without it.
                load.expect(false, why.substr(lockdown_prefix.size()) +
                                       " (seccomp filters are not allowed here: an emulator, or a "
                                       "container started without them); check where they are, "
                                       "or give --without-lockdown to check without one");
            } else {
                load.expect(false, why);
                t_.unloadable = true;
            }
            ++groups_;
            report(load, t_);
            return false;
        }
        if (pass_.stand_in)
            say(std::string("  engine  ") + fx::md5_engine_name(pass_.engine) +
                ", with cpuid answered as " +
                processor_text(standin::stand_in_for(pass_.engine, fx::read_cpu_flags())));
        load.expect(true, "mcn_main and zqvercn1");
        keep(load);
        return true;
    }

    // The suite's row of each function of the catalogue, in its order.
    std::vector<const blackbox::function_descriptor*> functions_of(
        const blackbox::records_outcome& records) {
        std::vector<const blackbox::function_descriptor*> functions;
        for (const auto& e : records.module->functions) {
            const blackbox::function_descriptor* f = blackbox::descriptor_for(entry_name(e));
            // A catalogue the suite has no row for is the tool's own fault;
            // the library tests name it.
            if (!f)
                throw std::logic_error("the black-box suite knows no function " + entry_name(e));
            functions.push_back(f);
            t_.md5_engines = t_.md5_engines || f->md5_engines;
        }
        return functions;
    }

    // The library opened by the host for the suite; false, with the group
    // shown, when the host refused what it handed over (a dispatcher
    // answering null, say).
    bool open_for_suite(blackbox::suite_context& ctx) {
        const std::string why = blackbox::open_suite(ctx);
        if (why.empty()) return true;
        group_checks open("the library, opened by the host");
        open.expect(false, shown(why));
        t_.unloadable = true;
        ctx.report(open);
        return false;
    }

    // What the gate counted over every call the child made into the library.
    static void check_registers_kept(child_executor& child, blackbox::suite_context& ctx) {
        group_checks kept("registers at every call into the library");
        const blackbox::observation calls = child.run({.what = blackbox::action::gate_tally});
        const bool told = calls.words.size() == 2;
        kept.expect(told && calls.words[1] == 0,
                    (told ? std::to_string(calls.words[1]) + " of " + std::to_string(calls.words[0])
                          : std::string("an unknown number of the")) +
                        " calls did not give back every callee-saved register and rsp");
        ctx.report(kept);
    }

    // A text from the child, as no more than a line of the report.
    static std::string shown(const std::string& s) {
        std::string out;
        for (char c : s.substr(0, 2000)) out += c >= 0x20 && c != 0x7F ? c : '?';
        return out;
    }

    const std::string& name_;
    const check_options& o_;
    const check_pass& pass_;
    tally& t_;
    int groups_ = 0;
};

std::wstring child_arguments(const std::string& name) {
    std::wstring args;
    // The child loads by the same rules as its parent.
    if (standin::default_load_rules().allow_foreign) args += L"--allow-foreign ";
    if (const std::string folder = standin::copy_folder(); !folder.empty())
        args += L"--copy-folder " + quoted_argument(folder) + L" ";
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
    check
        ->add_option("--seed", o.seed,
                     "draw the inputs that are not fixed known answers from this seed (by "
                     "default a random one, which the report names)")
        ->type_name("N")
        ->each([&o](const std::string&) { o.seed_given = true; });
    // The child process of one library, as fxhost starts it on Windows.
    check->add_flag("--in-child", o.in_child)->group("");
    check->add_option("--case-handle", o.case_handle)->group("");
    check->add_option("--observation-handle", o.observation_handle)->group("");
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

// The process that fxhost check starts for one library: it serves the
// cases it reads on the pipes it was given.
exit_status serve_in_child(const check_options& o) {
    if (o.libs.size() != 1) throw usage_error("--in-child takes one library");
    if (!is_pipe(o.case_handle) || !is_pipe(o.observation_handle))
        throw usage_error(
            "--in-child is for the process that fxhost check starts for each library, "
            "with the pipes it is given its cases on and answers on; run fxhost check LIB "
            "instead");
    return serve_cases(static_cast<channel>(o.case_handle),
                       static_cast<channel>(o.observation_handle)) == 0
               ? exit_status::success
               : exit_status::failed;
}

// One library's checks: a child for the processor as it is, then one for
// each further engine, and what of them counts.
class library_run {
public:
    // run: the options with the run's seed drawn.
    library_run(const std::string& name, const check_options& run) : name_(name), run_(run) {}

    void check() {
        set_report_lines(run_.json ? &kept_ : nullptr);
        if (!run_.json) say(name_);
        tally first;
        const std::string trouble = run_pass({}, first);
        count(trouble, first, 0);
        if (trouble.empty() && first.md5_engines) check_further_engines();
        set_report_lines(nullptr);
    }

    const tally& counted() const { return counted_; }
    bool crashed() const { return crashed_; }
    std::string json() const { return library_json(name_, kept_, counted_, crashed_, run_); }

private:
    std::string run_pass(const check_pass& pass, tally& t) {
        try {
            return library_check(name_, run_, pass, t).run(child_arguments(name_));
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    }

    // Each further engine in a child of its own, natively only: the
    // Windows child is never asked for one (nothing makes cpuid fault
    // there).
    void check_further_engines() {
        for (const engine_reach& r : md5_engines_reached()) {
            if (r.natural) continue;
            if (!r.missing.empty()) {
                say(std::string("  engine  ") + fx::md5_engine_name(r.engine) +
                    " not reached: " + r.missing);
                continue;
            }
            const check_pass pass{true, r.engine};
            const std::size_t first_line = kept_.size();
            tally t;
            const std::string why = run_pass(pass, t);
            count(why, t, first_line);
        }
    }

    // A child's checks count only when its part went well: one that
    // crashed, ran out of time or sent what was not asked counts as one
    // failed check, whatever its groups showed before.
    void count(const std::string& trouble, const tally& t, std::size_t first_line) {
        if (trouble.empty()) {
            counted_.passed += t.passed;
            counted_.failed += t.failed;
            counted_.unloadable = counted_.unloadable || t.unloadable;
            return;
        }
        crashed_ = true;
        group_checks g("the checks, in a process of their own");
        g.expect(false, trouble);
        if (run_.json) {
            // What it showed stays in the document, marked as not counted.
            kept_.insert(kept_.begin() + static_cast<std::ptrdiff_t>(first_line),
                         std::string(uncounted_mark));
            kept_.push_back(std::string(counted_mark));
        }
        report(g, counted_);
    }

    const std::string& name_;
    const check_options& run_;
    tally counted_;  // this library's
    bool crashed_ = false;
    std::vector<std::string> kept_;
};

// The last of the report: the totals, or the whole document.
void print_totals(const check_options& o, std::uint64_t seed, const tally& total, bool crashed,
                  const std::string& libraries, exit_status status) {
    const std::string v = verdict(total, crashed, o);
    if (o.json) {
        char timeout[32];
        std::snprintf(timeout, sizeof timeout, "%g", o.timeout);
        std::printf(
            "{\"fxhost\": %s, \"lockdown\": %s, \"timeout_seconds\": %s, \"seed\": %llu,\n"
            "  \"libraries\": [%s\n  ],\n"
            "  \"passed\": %d, \"failed\": %d, \"verdict\": %s, \"exit_status\": %d}\n",
            json_string(FX_VERSION).c_str(), lockdown_json(o).c_str(), timeout,
            static_cast<unsigned long long>(seed), libraries.c_str(), total.passed, total.failed,
            json_string(v).c_str(), static_cast<int>(status));
    } else {
        std::printf("%d passed, %d failed%s\n", total.passed, total.failed,
                    o.without_lockdown && !lockdown_in_force(o) ? ", without lockdown" : "");
    }
    std::fflush(stdout);
}

}  // namespace

exit_status run_check(const check_options& o) {
    set_json_groups(o.json);
    if (o.in_child) return serve_in_child(o);
    if (!o.sums.empty()) read_sums(o.sums);  // a mistake stops before anything runs
    check_options run = o;
    if (!o.seed_given)
        run.seed = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    if (!o.json)
        say("seed " + std::to_string(run.seed) + " (--seed " + std::to_string(run.seed) +
            " draws the same inputs again)");
    tally total;
    bool crashed = false;
    std::string libraries;
    for (const auto& name : o.libs) {
        library_run lib(name, run);
        lib.check();
        total.passed += lib.counted().passed;
        total.failed += lib.counted().failed;
        total.unloadable = total.unloadable || lib.counted().unloadable;
        crashed = crashed || lib.crashed();
        if (o.json) libraries += (libraries.empty() ? "\n    " : ",\n    ") + lib.json();
    }
    const exit_status status = total.unloadable && !crashed ? exit_status::library
                               : total.failed == 0          ? exit_status::success
                                                            : exit_status::failed;
    print_totals(o, run.seed, total, crashed, libraries, status);
    return status;
}

}  // namespace fxhost
