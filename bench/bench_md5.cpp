// MD5 at four sizes, four ways: OpenSSL's MD5() (the baseline) and its EVP
// interface, the engine called directly, and the library's "MD5" function
// called as the host calls it, through the implementation vector; then the
// library and the engine interleaved with MD5() for a ratio that holds still.
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "md5/engine_choice.hpp"
#include "md5/md5.hpp"

namespace {

void openssl_md5(benchmark::State& state) {
    const auto data = fxbench::input(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        MD5(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    fxbench::set_bytes(state, data.size());
}

void openssl_evp_md5(benchmark::State& state) {
    const auto data = fxbench::input(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const EVP_MD* md = EVP_md5();
    for (auto _ : state) {
        if (!EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr)) {
            state.SkipWithError("EVP_Digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    fxbench::set_bytes(state, data.size());
}

// The engines are called by name: the copy compiled in here is never bound,
// so md5_oneshot would always take the scalar one.
using engine_run = void (*)(fx::md5_state&, const std::uint8_t*, std::uint32_t, std::uint8_t*);

engine_run engine_of(benchmark::State& state, fx::md5_engine e) {
    if (!fx::md5_engine_runs(e, fx::read_cpu_flags())) {
        state.SkipWithError("the processor cannot run the AVX-512VL engine");
        return nullptr;
    }
    return e == fx::md5_engine::avx512vl ? &fx::md5_run_avx512 : &fx::md5_run;
}

void engine_md5(benchmark::State& state, fx::md5_engine e) {
    const engine_run run = engine_of(state, e);
    if (!run) return;
    const auto data = fxbench::input(static_cast<std::size_t>(state.range(0)));
    std::uint8_t digest[fx::md5_size];
    for (auto _ : state) {
        fx::md5_state record;
        run(record, data.data(), static_cast<std::uint32_t>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    fxbench::set_bytes(state, data.size());
}

// "MD5" as the host calls it, through the implementation vector, on the
// first `size` bytes of the input, into a fixed-length result.
struct md5_call {
    explicit md5_call(std::size_t size)
        : f(fxbench::function("fxhsum", "MD5", &error)), data(fxbench::input(size)) {
        args.raw_char(static_cast<std::int64_t>(data.size()), data.data());
        list = args.get();
    }
    void operator()() {
        const fx::status s = f(list, result.get());
        benchmark::DoNotOptimize(s);
    }
    std::string error;
    fx::func_impl f;
    std::span<const std::uint8_t> data;
    standin::args args;
    const fx::arg_list* list = nullptr;
    standin::result result{fx::md5_size, fx::md5_size};
};

void library_md5(benchmark::State& state) {
    md5_call call(static_cast<std::size_t>(state.range(0)));
    if (!call.f) return state.SkipWithError(call.error.c_str());
    for (auto _ : state) call();
    fxbench::set_bytes(state, call.data.size());
}

// The baseline first: the others' vs_openssl counters need its numbers.
BENCHMARK(openssl_md5)->Name("MD5/openssl")->Apply(fxbench::sizes);
BENCHMARK(openssl_evp_md5)->Name("MD5/openssl_evp")->Apply(fxbench::sizes);
BENCHMARK_CAPTURE(engine_md5, scalar, fx::md5_engine::scalar)
    ->Name("MD5/engine")
    ->Apply(fxbench::sizes);
BENCHMARK_CAPTURE(engine_md5, avx512vl, fx::md5_engine::avx512vl)
    ->Name("MD5/engine_avx512vl")
    ->Apply(fxbench::sizes);
BENCHMARK(library_md5)->Name("MD5/fxhsum")->Apply(fxbench::sizes);

// Interleaved rows: the library and OpenSSL's MD5() timed in alternation in
// one loop, so that both see the same clock, caches and neighbours; a ratio of
// two separate runs on a shared machine moves by more than the gains sought.
// Each round times a batch of library calls and a batch of MD5() calls (the
// order swapped every round) and keeps the time ratio; "ratio" is the median
// over the rounds, library over reference. Run with --benchmark_repetitions
// for the median of those. "cpb" and "ref_cpb" are core cycles per byte,
// "cycles" and "ref_cycles" per call: the time-stamp counter scaled by a
// measured chain of dependent additions, since the machine may not expose
// the core's cycle counter.

// Time-stamp ticks per core cycle: a chain of dependent additions runs at one
// per cycle. Of a register, not an immediate: recent cores fold chains of
// immediate additions at renaming and run several a cycle. Measured again for every run, as the
// core's clock may move.
double ticks_per_cycle() {
    constexpr std::uint64_t rounds = 1'000'000, adds_per_round = 8;
    double best = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::uint64_t x = 0, n = rounds, one = 1;
        const std::uint64_t t0 = __rdtsc();
        asm volatile(
            "1:\n\t"
            "add %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\t"
            "add %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\t"
            "dec %1\n\tjnz 1b"
            : "+r"(x), "+r"(n)
            : "r"(one));
        const std::uint64_t t1 = __rdtsc();
        const double t = static_cast<double>(t1 - t0) / (rounds * adds_per_round);
        if (t < best) best = t;
    }
    return best;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

template <class Call>
void interleave(benchmark::State& state, std::span<const std::uint8_t> data, Call call) {
    const std::size_t n = data.size();
    // Rounds of some tens of microseconds: long against the clock reads,
    // short against the machine's changes of pace.
    const std::size_t calls = std::max<std::size_t>(1, 32768 / (n + 64));
    unsigned char digest[MD5_DIGEST_LENGTH];
    std::vector<double> ratios;
    std::uint64_t lib_ticks = 0, ref_ticks = 0;
    bool library_first = true;
    const auto time_library = [&] {
        const std::uint64_t t0 = __rdtsc();
        for (std::size_t i = 0; i < calls; ++i) call();
        return __rdtsc() - t0;
    };
    const auto time_reference = [&] {
        const std::uint64_t t0 = __rdtsc();
        for (std::size_t i = 0; i < calls; ++i) {
            MD5(data.data(), n, digest);
            benchmark::DoNotOptimize(digest);
        }
        return __rdtsc() - t0;
    };
    for (auto _ : state) {
        std::uint64_t lib, ref;
        if (library_first) {
            lib = time_library();
            ref = time_reference();
        } else {
            ref = time_reference();
            lib = time_library();
        }
        library_first = !library_first;
        ratios.push_back(static_cast<double>(lib) / static_cast<double>(ref));
        lib_ticks += lib;
        ref_ticks += ref;
    }
    const double per_call =
        ticks_per_cycle() * static_cast<double>(state.iterations()) * static_cast<double>(calls);
    const double lib_cycles = static_cast<double>(lib_ticks) / per_call;
    const double ref_cycles = static_cast<double>(ref_ticks) / per_call;
    state.counters["ratio"] = median(std::move(ratios));
    state.counters["cycles"] = lib_cycles;
    state.counters["ref_cycles"] = ref_cycles;
    state.counters["cpb"] = lib_cycles / static_cast<double>(n);
    state.counters["ref_cpb"] = ref_cycles / static_cast<double>(n);
}

void interleaved_engine(benchmark::State& state, fx::md5_engine e) {
    const engine_run run = engine_of(state, e);
    if (!run) return;
    const auto data = fxbench::input(static_cast<std::size_t>(state.range(0)));
    std::uint8_t digest[fx::md5_size];
    interleave(state, data, [&] {
        fx::md5_state record;
        run(record, data.data(), static_cast<std::uint32_t>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    });
}

void interleaved_library(benchmark::State& state) {
    md5_call call(static_cast<std::size_t>(state.range(0)));
    if (!call.f) return state.SkipWithError(call.error.c_str());
    interleave(state, call.data, [&] { call(); });
}

void interleaved_sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {3, 16, 64, 1 << 20}) b->Arg(n);
}

BENCHMARK(interleaved_library)->Name("MD5_vs_openssl/fxhsum")->Apply(interleaved_sizes);
BENCHMARK_CAPTURE(interleaved_engine, scalar, fx::md5_engine::scalar)
    ->Name("MD5_vs_openssl/engine")
    ->Apply(interleaved_sizes);
BENCHMARK_CAPTURE(interleaved_engine, avx512vl, fx::md5_engine::avx512vl)
    ->Name("MD5_vs_openssl/engine_avx512vl")
    ->Apply(interleaved_sizes);

// An engine against the scalar floor itself: a chain of dependent register
// additions (one a cycle) as long as 4.5 cycles a byte of the message, timed
// in alternation with the engine in one loop, so that the ratio is in cycles
// whatever the clock does. 4.5 cycles a byte is the scalar engine's critical
// path (5, 4, 4 and 5 cycles a step in its four rounds), which it runs at;
// the AVX-512VL engine's steps take 4 cycles, so its goal is below 1.
void add_chain(std::size_t bytes) {
    // Nine additions a round: 4.5 cycles for each 2 bytes.
    // A register, not an immediate, as in ticks_per_cycle.
    std::uint64_t x = 0, rounds = bytes / 2, one = 1;
    asm volatile(
        "1:\n\t"
        "add %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\t"
        "add %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\t"
        "dec %1\n\tjnz 1b"
        : "+r"(x), "+r"(rounds)
        : "r"(one));
}

void ratio_engine_floor(benchmark::State& state, fx::md5_engine e, double goal) {
    const engine_run run = engine_of(state, e);
    if (!run) return;
    const auto data = fxbench::input(static_cast<std::size_t>(state.range(0)));
    std::uint8_t digest[fx::md5_size];
    auto engine = [&] {
        fx::md5_state record;
        run(record, data.data(), static_cast<std::uint32_t>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    };
    auto chain = [&] { add_chain(data.size()); };
    fxbench::interleaved(state, engine, chain, goal);
}

// The scalar engine's goal is where it stood when it reached that floor.
BENCHMARK_CAPTURE(ratio_engine_floor, scalar, fx::md5_engine::scalar, 1.03)
    ->Name("ratio/MD5_engine/add_chain_4.5cpb")
    ->Arg(1 << 20);
BENCHMARK_CAPTURE(ratio_engine_floor, avx512vl, fx::md5_engine::avx512vl, 0.92)
    ->Name("ratio/MD5_engine_avx512vl/add_chain_4.5cpb")
    ->Arg(1 << 20);

}  // namespace
