// Shared pieces of the benchmarks: their input bytes, the sizes they run at,
// and function libraries loaded once through the stand-in host.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/records.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/catalogue.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"

namespace fxbench {

// The largest input a benchmark takes.
inline constexpr std::size_t max_input = std::size_t{1} << 20;

// The first n (at most max_input) bytes of one fixed pseudo-random message.
std::span<const std::uint8_t> input(std::size_t n);

// 16 B, 64 B, 1 KiB and 1 MiB.
void sizes(benchmark::internal::Benchmark* b);

// A library loaded, bound and opened by a host of its own, whose digest
// extension is the lean one (host/extensions/lean_extension.hpp): what the rows measure
// is the library and the platform's SHA-256, not the recording stand-in.
struct loaded_module {
    explicit loaded_module(standin::library&& l);
    standin::library lib;
    std::unique_ptr<standin::host> host;
    standin::module_view view;
};

// The library with this module name, loaded on first use and kept for the
// whole run. Null when it cannot be loaded; *error then says why.
const loaded_module* module(std::string_view name, std::string* error);

// A library function reached through its implementation vector, or null with
// *error set.
fx::func_impl function(std::string_view module_name, std::string_view function_name,
                       std::string* error);

// Throughput of the run so far, under the name the reports use.
inline void set_bytes(benchmark::State& state, std::size_t n) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(n));
}

// The middle value of v (v is reordered).
double median(std::vector<double>& v);

// Runs `library` and `reference` (each one call) alternately, in batches
// that last some tens of microseconds, and reports as counters the median
// time per call of each ("lib_ns", "ref_ns") and the median over the batch
// pairs of their time ratio ("ratio"), beside the goal for that ratio. The
// order within a pair alternates too, so that neither side always runs on a
// cache the other warmed.
template <class Library, class Reference>
void interleaved(benchmark::State& state, Library& library, Reference& reference, double goal) {
    using clock = std::chrono::steady_clock;
    const auto time_batch = [](auto& f, int n) {
        const auto t0 = clock::now();
        for (int i = 0; i < n; ++i) f();
        return std::chrono::duration<double, std::nano>(clock::now() - t0).count() / n;
    };
    // Batch size from a first estimate of the slower side.
    const double estimate = std::max(time_batch(library, 64), time_batch(reference, 64));
    const int batch = std::clamp(static_cast<int>(20000.0 / std::max(estimate, 1.0)), 1, 4096);
    std::vector<double> lib, ref, ratio;
    bool library_first = true;
    for (auto _ : state) {
        double l, r;
        if (library_first) {
            l = time_batch(library, batch);
            r = time_batch(reference, batch);
        } else {
            r = time_batch(reference, batch);
            l = time_batch(library, batch);
        }
        library_first = !library_first;
        lib.push_back(l);
        ref.push_back(r);
        ratio.push_back(l / r);
    }
    state.counters["lib_ns"] = median(lib);
    state.counters["ref_ns"] = median(ref);
    state.counters["ratio"] = median(ratio);
    state.counters["goal"] = goal;
}

}  // namespace fxbench
