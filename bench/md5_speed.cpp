// fxhsum_speed: "MD5" timed through the host, with nothing but the stand-in
// host around it, so that the one program measures the DLL under Wine and the
// .so natively on the same machine.
//
//   fxhsum_speed [SIZE...]     sizes in bytes, 3 and 1048576 by default
//
// For each size: ns per call and MB/s, the median of 15 samples of about
// 50 ms each, after a warm-up of one sample.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "host/host.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {3, std::size_t{1} << 20};
    try {
        fxhost::library lib = fxhost::library::load("fxhsum");
        fxhost::host host;
        const fxhost::module_view view = fxhost::open_module(host, lib);
        const fx::func_impl md5 = view.impl(view.find("MD5"));
        for (const std::size_t n : sizes) {
            std::vector<std::uint8_t> data(n);
            std::uint64_t x = 0x9E3779B97F4A7C15u;
            for (auto& b : data) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                b = static_cast<std::uint8_t>(x >> 32);
            }
            fxhost::args args;
            args.raw_char(static_cast<std::int64_t>(n), data.data());
            fxhost::result result(16, 16);
            // Calls per sample: about 50 ms at 2 ns per byte and 150 ns a call.
            const std::size_t calls = std::max<std::size_t>(1, 50'000'000 / (2 * n + 150));
            std::vector<double> ns;
            for (int sample = 0; sample <= 15; ++sample) {
                const auto t0 = clock_type::now();
                for (std::size_t i = 0; i < calls; ++i) md5(args.get(), result.get());
                const std::chrono::duration<double, std::nano> t = clock_type::now() - t0;
                if (sample != 0) ns.push_back(t.count() / static_cast<double>(calls));
            }
            const double per_call = median(ns);
            std::printf("MD5 %8zu B  %12.1f ns/call  %9.1f MB/s\n", n, per_call,
                        static_cast<double>(n) * 1e3 / per_call);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fxhsum_speed: %s\n", e.what());
        return 1;
    }
    return 0;
}
