/*
 * Times a library's functions by calling them repeatedly for a set span and dividing the wall time
 * by the calls made. run_speed parses the sizes, opens the library in a host with the lean
 * extension, and hands each chosen function and size to measure. There each thread owns a caller,
 * which holds prepared arguments and a result, and the main thread steers them all through
 * numbered rounds with three atomics. The per-call time that comes back is the basis for the rate
 * and the scaling printed in the row.
 */
#include "tools/speed.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "host/calls/arguments.hpp"
#include "host/calls/pseudo_random.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "host/extensions/lean_extension.hpp"
#include "tools/call_parse.hpp"
#include "tools/number_options.hpp"

namespace fxtool {

namespace {

using clock = std::chrono::steady_clock;

// Odd, so that median finds a true middle value. measure runs one round more than this as the
// warm-up.
constexpr int samples = 5;

// Earlier character arguments (the HMAC's key) get this many bytes; the last
// one gets the size of the row.
constexpr std::size_t leading_text_size = 24;

std::string function_name(const fx::func_entry& e) {
    // The name may fill its array with no terminator, so the length is bounded by the array;
    // blanks at the end are padding.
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
    // Cuts the suffix off s only if something is left in front of it, so a bare "K" stays whole
    // and fails the digit test below.
    auto ends = [&](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        if (s.size() > n && s.compare(s.size() - n, n, suffix) == 0) {
            s.resize(s.size() - n);
            return true;
        }
        return false;
    };
    // The plain "B" has to come last: tried first, it would turn "1KiB" into "1Ki". "1KB" loses
    // only its B, and the "1K" left over is refused as not all digits.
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
        // Covers both text without digits and a number too big for long long; zero cannot match
        // the length of a non-empty s.
        used = 0;
    }
    // stoll skips leading blanks and takes a sign, so the first character must be a digit, and
    // used must reach the end to refuse "12x".
    if (used != s.size() || s.empty() || !(s[0] >= '0' && s[0] <= '9') || n < 0)
        throw usage_error("bad size '" + given + "' (a byte count up to 1G, e.g. 64, 1K, 1M)");
    // Dividing the limit avoids an overflow in n * unit. With K the largest n is 1048576, so
    // "1048577K" is refused.
    if (n > limit / unit)
        throw usage_error("bad size '" + given + "': more than 1G (1073741824 bytes)");
    return n * unit;
}

std::vector<std::int64_t> parse_sizes(const std::string& list) {
    std::vector<std::int64_t> out;
    std::size_t start = 0;
    // The <= lets an empty last item through to parse_size, which throws: "3," fails rather than
    // passing as "3". For "3,64" start goes 0, 2, 5 and the loop ends.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        out.push_back(parse_size(list.substr(start, comma - start)));
        start = comma + 1;
    }
    return out;
}

// Only exact multiples get the larger unit: 1536 prints as "1536 B", and 1 GiB as "1024 MiB".
std::string size_text(std::int64_t n) {
    if (n >= 1024 * 1024 && n % (1024 * 1024) == 0) return std::to_string(n >> 20) + " MiB";
    if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " B";
}

// One caller's own arguments and result: no two threads share either.
struct caller {
    caller(const fx::func_entry& e, fx::func_impl impl, std::int64_t size, unsigned seed)
        : f(impl) {
        // Found in a pass of its own, because the second pass must know which text is the last. It
        // stays 0 when there is no character argument, and then the size changes nothing in the
        // call.
        int last_char = 0;
        for (int i = 1; i <= e.min_args; ++i)
            if (fx::arg_type_of(e.arg_types, i) == fx::arg_type_character) last_char = i;
        fxhost::pseudo_random random(seed);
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
        // Taken once, after the last argument is added, so the timed calls spend nothing on
        // building arguments.
        list = a.get();
    }
    fx::status call() { return f(list, r.get()); }

    fx::func_impl f;
    fxhost::args a;
    fxhost::result r{1024, 0, true};
    const fx::arg_list* list = nullptr;
};

double since(clock::time_point t0) {
    return std::chrono::duration<double, std::nano>(clock::now() - t0).count();
}

// Takes a copy, since it sorts. v must not be empty; five samples give index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Nanoseconds per call (wall time over all threads' calls), the median of
// the samples. A sample is a span of time, not a number of calls: every
// thread calls until the span is over, then finishes the call it is in. So a
// row takes its time however the threads contend (an extension that takes a
// lock serialises them, which a count of calls fitted to one thread would
// multiply by the number of threads), and overruns it by one call at most.
// Round 0 is the warm-up and is not counted.
double measure(const fx::func_entry& e, fx::func_impl impl, std::int64_t size, int threads,
               double seconds) {
    // All callers are built before any thread starts, which keeps filling the texts out of the
    // timing.
    std::vector<std::unique_ptr<caller>> callers;
    for (int t = 0; t < threads; ++t)
        callers.push_back(std::make_unique<caller>(e, impl, size, static_cast<unsigned>(t)));
    // The warm-up takes its share of the row's time: 1 second makes six spans of about 0.167 s.
    const auto sample = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(seconds / (samples + 1)));

    // Round s starts when `round` reaches s and ends when `ended` does.
    std::atomic<int> round{-1};
    std::atomic<int> ended{-1};
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    // Plain integers suffice: each thread writes only its own slot, and the main thread reads them
    // after done has reached the thread count.
    std::vector<std::int64_t> calls(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it; the rest is shared by reference and
        // outlives the threads, which are joined before measure returns.
        pool.emplace_back([&, t] {
            caller& c = *callers[static_cast<std::size_t>(t)];
            for (int s = 0; s <= samples; ++s) {
                while (round.load(std::memory_order_acquire) < s) std::this_thread::yield();
                std::int64_t n = 0;
                bool ok = true;
                // Testing at the end gives every thread at least one call per round, so the total
                // is never 0.
                do {
                    // A failure is only noted. The thread must still report in done, or the main
                    // thread would wait forever.
                    ok &= c.call() == fx::status_ok;
                    ++n;
                } while (ended.load(std::memory_order_relaxed) < s);
                if (!ok) failed = true;
                calls[static_cast<std::size_t>(t)] = n;
                // Must follow the store to calls: this release, paired with the acquire load of
                // done, makes the count visible to the main thread.
                done.fetch_add(1, std::memory_order_acq_rel);
            }
        });
    }
    std::vector<double> per_call;
    for (int s = 0; s <= samples; ++s) {
        // Reset before the round opens, while every thread has reported the last one and waits for
        // the next, so no report is lost.
        done = 0;
        const auto t0 = clock::now();
        round.store(s, std::memory_order_release);
        std::this_thread::sleep_until(t0 + sample);
        ended.store(s, std::memory_order_relaxed);
        while (done.load(std::memory_order_acquire) < threads) std::this_thread::yield();
        // Read after the last thread is done, so the time covers the calls that ran past the span,
        // which total counts too.
        const double elapsed = since(t0);
        std::int64_t total = 0;
        for (std::int64_t n : calls) total += n;
        // Two threads making 1000 calls each in 1 ms give 500 ns per call, though each call took
        // 1000 ns.
        if (s > 0) per_call.push_back(elapsed / static_cast<double>(total));
    }
    // Joined before the throw, since destroying a joinable std::thread ends the program. A failure
    // in the warm-up counts as well.
    for (auto& th : pool) th.join();
    if (failed) throw call_failed("the function failed");
    return median(per_call);
}

double megabytes_per_second(std::int64_t size, double ns) {
    // Bytes per nanosecond times 1000 is millions of bytes per second: 1024 bytes in 512 ns give
    // 2000 MB/s.
    return ns > 0 ? static_cast<double>(size) / ns * 1e3 : 0;
}

}  // namespace

// The options are bound to o by reference, so o must live until the command line is parsed.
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
        ->check(CLI::Range(1, 256));
    return speed;
}

exit_status run_speed(const speed_options& o) {
    // Parsed first, so a bad size is reported before the library is loaded.
    const std::vector<std::int64_t> sizes = parse_sizes(o.sizes);
    fxhost::library lib = fxhost::library::load(o.lib);
    fxhost::host host;
    fxhost::use_lean_extension(host);
    const fxhost::module_view view = fxhost::open_module(host, lib);

    std::vector<int> chosen;
    if (o.functions.empty()) {
        for (int k = 1; k <= view.count(); ++k) chosen.push_back(k);
    } else {
        for (const std::string& name : o.functions)
            chosen.push_back(function_index(view, o.lib, name));
    }

    std::printf("%s, %d sample%s of %.3g s per row, median\n", lib.path().c_str(), samples,
                samples == 1 ? "" : "s", o.seconds / (samples + 1));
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
                // many is already spread over all threads' calls, so 500 ns alone against 125 ns
                // with four threads shows 4.00x, while calls serialised by a lock stay near 1x.
                std::printf(" %16.1f %12.2f %8.2fx", megabytes_per_second(size, many), many,
                            one / many);
            }
            std::printf("\n");
            // Shows each finished row at once, as the next may take long.
            std::fflush(stdout);
        }
    }
    return exit_status::success;
}

}  // namespace fxtool
