#include "tools/fxhost/speed.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "blackbox/functions.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/pseudo_random.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "host/extensions/lean_extension.hpp"
#include "tools/fxhost/call_parse.hpp"
#include "tools/fxhost/md5_engine.hpp"
#include "tools/fxhost/number_options.hpp"

namespace fxhost {

namespace {

using clock = std::chrono::steady_clock;

constexpr int samples = 5;

// Earlier character arguments (the HMAC's key) get this many bytes; the last
// one gets the size of the row.
constexpr std::size_t leading_text_size = 24;

std::string function_name(const fx::func_entry& e) {
    std::string s(e.name, strnlen(e.name, sizeof e.name));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A byte count with an optional unit (B, K or KiB, M or MiB, G or GiB), up
// to 1 GiB. Messages quote the size as given, unit and all.
std::int64_t parse_size(const std::string& given) {
    constexpr std::int64_t limit = std::int64_t{1} << 30;
    std::string s = given;
    std::int64_t unit = 1;
    auto ends = [&](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        if (s.size() > n && s.compare(s.size() - n, n, suffix) == 0) {
            s.resize(s.size() - n);
            return true;
        }
        return false;
    };
    if (ends("KiB") || ends("K") || ends("k"))
        unit = 1024;
    else if (ends("MiB") || ends("M"))
        unit = 1024 * 1024;
    else if (ends("GiB") || ends("G"))
        unit = limit;
    else
        ends("B");
    std::size_t used = 0;
    long long n = -1;
    try {
        n = std::stoll(s, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != s.size() || s.empty() || !(s[0] >= '0' && s[0] <= '9') || n < 0)
        throw usage_error("bad size '" + given + "' (a byte count up to 1G, e.g. 64, 1K, 1M)");
    if (n > limit / unit)
        throw usage_error("bad size '" + given + "': more than 1G (1073741824 bytes)");
    return n * unit;
}

std::vector<std::int64_t> parse_sizes(const std::string& list) {
    std::vector<std::int64_t> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        out.push_back(parse_size(list.substr(start, comma - start)));
        start = comma + 1;
    }
    return out;
}

std::string size_text(std::int64_t n) {
    if (n >= 1024 * 1024 && n % (1024 * 1024) == 0) return std::to_string(n >> 20) + " MiB";
    if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " B";
}

// One caller's own arguments and result: no two threads share either.
struct caller {
    caller(const fx::func_entry& e, fx::func_impl impl, std::int64_t size, unsigned seed)
        : f(impl) {
        int last_char = 0;
        for (int i = 1; i <= e.min_args; ++i)
            if (fx::arg_type_of(e.arg_types, i) == fx::arg_type_character) last_char = i;
        standin::pseudo_random random(seed);
        for (int i = 1; i <= e.min_args; ++i) {
            if (fx::arg_type_of(e.arg_types, i) == fx::arg_type_character) {
                std::vector<std::uint8_t> bytes(i == last_char ? static_cast<std::size_t>(size)
                                                               : leading_text_size);
                random.fill(bytes);
                a.bytes(bytes);
            } else {
                a.number(0);
            }
        }
        list = a.get();
    }
    fx::status call() { return f(list, r.get()); }

    fx::func_impl f;
    standin::args a;
    standin::result r{1024, 0, true};
    const fx::arg_list* list = nullptr;
};

double since(clock::time_point t0) {
    return std::chrono::duration<double, std::nano>(clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times rounds of calls: in round s, every thread t calls pick(s, t) until
// the round's span is over, then finishes the call it is in. Gives each
// round's nanoseconds per call (wall time over all threads' calls). A round
// is a span of time, not a number of calls, so a row takes its time however
// the threads contend (an extension that takes a lock serialises them, which
// a count of calls fitted to one thread would multiply by the number of
// threads), and overruns it by one call at most.
std::vector<double> time_rounds(int threads, int rounds, double seconds_per_round,
                                const std::function<caller&(int, int)>& pick) {
    const auto span = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(seconds_per_round));
    // Round s starts when `round` reaches s and ends when `ended` does.
    std::atomic<int> round{-1};
    std::atomic<int> ended{-1};
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    std::vector<std::int64_t> calls(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int s = 0; s < rounds; ++s) {
                caller& c = pick(s, t);
                while (round.load(std::memory_order_acquire) < s) std::this_thread::yield();
                std::int64_t n = 0;
                bool ok = true;
                do {
                    ok &= c.call() == fx::status_ok;
                    ++n;
                } while (ended.load(std::memory_order_relaxed) < s);
                if (!ok) failed = true;
                calls[static_cast<std::size_t>(t)] = n;
                done.fetch_add(1, std::memory_order_acq_rel);
            }
        });
    }
    std::vector<double> per_call;
    for (int s = 0; s < rounds; ++s) {
        done = 0;
        const auto t0 = clock::now();
        round.store(s, std::memory_order_release);
        std::this_thread::sleep_until(t0 + span);
        ended.store(s, std::memory_order_relaxed);
        while (done.load(std::memory_order_acquire) < threads) std::this_thread::yield();
        const double elapsed = since(t0);
        std::int64_t total = 0;
        for (std::int64_t n : calls) total += n;
        per_call.push_back(elapsed / static_cast<double>(total));
    }
    for (auto& th : pool) th.join();
    if (failed) throw call_failed("the function failed");
    return per_call;
}

// Nanoseconds per call on `threads` threads at once, the median of the
// samples; round 0 is the warm-up and is not counted.
double measure(const fx::func_entry& e, fx::func_impl impl, std::int64_t size, int threads,
               double seconds) {
    std::vector<std::unique_ptr<caller>> callers;
    for (int t = 0; t < threads; ++t)
        callers.push_back(std::make_unique<caller>(e, impl, size, static_cast<unsigned>(t)));
    std::vector<double> per_call =
        time_rounds(threads, samples + 1, seconds / (samples + 1),
                    [&](int, int t) -> caller& { return *callers[static_cast<std::size_t>(t)]; });
    per_call.erase(per_call.begin());
    return median(per_call);
}

// One function of two libraries, timed in turns on one thread: each pair of
// rounds times both, the first of a pair alternating (AB, BA, AB...), so that
// a change in the machine's speed during the row reaches both alike. The
// ratio is the median of the pairs' own ratios, which a slow spell that
// spans one pair moves no more than one pair's worth. Pair 0 is the warm-up.
struct paired_times {
    double ns = 0, other_ns = 0, ratio = 0;
};

// Short turns, many of them: the other work of a shared machine comes and
// goes on the scheduler's time scale, so a turn of 10 ms is mostly either
// undisturbed or disturbed whole, and the median of many pairs passes over
// the disturbed ones. At least 11 pairs, an odd number, so that the median
// is one pair's.
constexpr double turn_seconds = 0.01;

// Whether pair p of measure_against times OTHER first: every other pair.
bool other_first(int pair) { return pair % 2 == 1; }

int pairs_for(double seconds) {
    const double n = seconds / turn_seconds;
    const int pairs = n < 11 ? 11 : n > 100001 ? 100001 : static_cast<int>(n);
    return pairs | 1;
}

paired_times measure_against(const fx::func_entry& e, fx::func_impl impl,
                             const fx::func_entry& other_e, fx::func_impl other_impl,
                             std::int64_t size, double seconds) {
    const int pairs = pairs_for(seconds);
    // The same seed: both are given the same bytes.
    caller mine(e, impl, size, 0);
    caller other(other_e, other_impl, size, 0);
    const std::vector<double> per_call =
        time_rounds(1, 2 * (pairs + 1), seconds / (pairs + 1), [&](int s, int) -> caller& {
            // Round s is the first (even s) or the second of pair s / 2.
            return (s % 2 == 1) == other_first(s / 2) ? mine : other;
        });
    std::vector<double> ns, other_ns, ratios;
    for (int p = 1; p <= pairs; ++p) {
        const double first = per_call[static_cast<std::size_t>(2 * p)];
        const double second = per_call[static_cast<std::size_t>(2 * p + 1)];
        ns.push_back(other_first(p) ? second : first);
        other_ns.push_back(other_first(p) ? first : second);
        ratios.push_back(ns.back() / other_ns.back());
    }
    return {median(ns), median(other_ns), median(ratios)};
}

double megabytes_per_second(std::int64_t size, double ns) {
    return ns > 0 ? static_cast<double>(size) / ns * 1e3 : 0;
}

}  // namespace

CLI::App* add_speed_command(CLI::App& app, speed_options& o) {
    CLI::App* speed = app.add_subcommand(
        "speed",
        "Time the library's functions, called through its implementation vector with the "
        "digest extension that records nothing: ns per call and MB/s, the median of several "
        "samples after a warm-up.");
    speed->add_option("LIB", o.lib, "the library")->required();
    speed->add_option("FUNC", o.functions, "the functions to time (default: all)");
    speed->add_option(
        "--sizes", o.sizes,
        "comma-separated input sizes up to 1G; K, M and G mean KiB, MiB and GiB (default "
        "3,64,1K,1M)");
    speed->add_option("--seconds", o.seconds, "time for each row and thread count (default 1)")
        ->check(finite_range(0.001, 3600.0));
    speed
        ->add_option("--threads", o.threads,
                     "also run N threads at once, each with its own arguments and result, and "
                     "show their aggregate rate beside one thread's")
        ->check(integer_range(1, 256));
    speed
        ->add_option("--against", o.against,
                     "also time OTHER (another build of the same library: a name or a path), "
                     "loaded in this process, in turns of about 10 ms with LIB, and print both "
                     "times and the ratio LIB/OTHER, the median over the pairs of turns (below 1: "
                     "LIB is faster); one thread, --seconds for each library")
        ->option_text("OTHER");
    return speed;
}

namespace {

struct opened {
    explicit opened(const std::string& path) : lib(standin::library::load(path)) {
        standin::use_lean_extension(*host.provider());
        view = standin::open_module(host, lib);
    }
    standin::library lib;
    standin::host host;
    standin::module_view view;
};

// A table of a function of fxhsum's engines says which engine ran, and why:
// the figures mean little without it.
void name_md5_engine(const standin::module_view& v, const std::vector<int>& chosen) {
    for (int k : chosen)
        if (const auto* f = blackbox::descriptor_for(function_name(v.entry(k)));
            f && f->md5_engines) {
            std::printf("engine %s\n", md5_engine_text().c_str());
            return;
        }
}

exit_status run_against(const speed_options& o, const std::vector<std::int64_t>& sizes,
                        const opened& mine, const std::vector<int>& chosen) {
    const opened other(o.against);
    std::vector<int> other_chosen;
    for (int k : chosen)
        other_chosen.push_back(
            function_index(other.view, o.against, function_name(mine.view.entry(k))));

    const int pairs = pairs_for(o.seconds);
    std::printf("%s against %s, %d alternating pairs of %.3g s per row, median\n",
                mine.lib.path().c_str(), other.lib.path().c_str(), pairs, o.seconds / (pairs + 1));
    name_md5_engine(mine.view, chosen);
    std::printf("%-16s %9s %12s %12s %14s %9s\n", "function", "size", "ns/call", "MB/s",
                "other ns/call", "ratio");
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const int k = chosen[i], j = other_chosen[i];
        const fx::func_entry& e = mine.view.entry(k);
        for (std::int64_t size : sizes) {
            const paired_times t = measure_against(e, mine.view.impl(k), other.view.entry(j),
                                                   other.view.impl(j), size, o.seconds);
            std::printf("%-16s %9s %12.1f %12.1f %14.1f %9.4f\n", function_name(e).c_str(),
                        size_text(size).c_str(), t.ns, megabytes_per_second(size, t.ns), t.other_ns,
                        t.ratio);
            std::fflush(stdout);
        }
    }
    return exit_status::success;
}

}  // namespace

exit_status run_speed(const speed_options& o) {
    const std::vector<std::int64_t> sizes = parse_sizes(o.sizes);
    if (!o.against.empty() && o.threads > 1)
        throw usage_error("--against times one thread; leave out --threads");
    const opened mine(o.lib);
    const standin::module_view& view = mine.view;

    std::vector<int> chosen;
    if (o.functions.empty()) {
        for (int k = 1; k <= view.count(); ++k) chosen.push_back(k);
    } else {
        for (const std::string& name : o.functions)
            chosen.push_back(function_index(view, o.lib, name));
    }
    if (!o.against.empty()) return run_against(o, sizes, mine, chosen);

    std::printf("%s, %d sample%s of %.3g s per row, median\n", mine.lib.path().c_str(), samples,
                samples == 1 ? "" : "s", o.seconds / (samples + 1));
    name_md5_engine(view, chosen);
    std::printf("%-16s %9s %12s %12s", "function", "size", "ns/call", "MB/s");
    if (o.threads > 1)
        std::printf(" %16s %12s %9s", (std::to_string(o.threads) + " threads MB/s").c_str(),
                    "ns/call", "scaling");
    std::printf("\n");
    for (int k : chosen) {
        const fx::func_entry& e = view.entry(k);
        for (std::int64_t size : sizes) {
            const double one = measure(e, view.impl(k), size, 1, o.seconds);
            std::printf("%-16s %9s %12.1f %12.1f", function_name(e).c_str(),
                        size_text(size).c_str(), one, megabytes_per_second(size, one));
            if (o.threads > 1) {
                const double many = measure(e, view.impl(k), size, o.threads, o.seconds);
                std::printf(" %16.1f %12.2f %8.2fx", megabytes_per_second(size, many), many,
                            one / many);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return exit_status::success;
}

}  // namespace fxhost
