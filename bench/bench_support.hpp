// Shared pieces of the benchmarks: their input bytes, the sizes they run at,
// and function libraries loaded once through the stand-in host.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "frame/records.hpp"
#include "host/host.hpp"

namespace fxbench {

// The largest input a benchmark takes.
inline constexpr std::size_t max_input = std::size_t{1} << 20;

// The first n (at most max_input) bytes of one fixed pseudo-random message.
std::span<const std::uint8_t> input(std::size_t n);

// 16 B, 64 B, 1 KiB and 1 MiB.
void sizes(benchmark::internal::Benchmark* b);

// A library loaded, bound and opened by a host of its own.
struct loaded_module {
    explicit loaded_module(fxhost::library&& l);
    fxhost::library lib;
    std::unique_ptr<fxhost::host> host;
    fxhost::module_view view;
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

}  // namespace fxbench
