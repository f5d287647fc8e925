// MD5 at four sizes, four ways: OpenSSL's MD5() (the baseline) and its EVP
// interface, the engine called directly, and the library's "MD5" function
// called as the host calls it, through the implementation vector.
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstdint>
#include <string>

#include "bench/bench_support.hpp"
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

void engine_md5(benchmark::State& state) {
    const auto data = fxbench::input(static_cast<std::size_t>(state.range(0)));
    std::uint8_t digest[fx::md5_size];
    for (auto _ : state) {
        fx::md5_oneshot(data.data(), static_cast<std::uint32_t>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    fxbench::set_bytes(state, data.size());
}

void library_md5(benchmark::State& state) {
    std::string error;
    const fx::func_impl md5 = fxbench::function("fxhsum", "MD5", &error);
    if (!md5) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto data = fxbench::input(static_cast<std::size_t>(state.range(0)));
    fxhost::args args;
    args.raw_char(static_cast<std::int64_t>(data.size()), data.data());
    const fx::arg_list* list = args.get();
    fxhost::result result(fx::md5_size, fx::md5_size);
    for (auto _ : state) {
        const fx::status s = md5(list, result.get());
        benchmark::DoNotOptimize(s);
    }
    fxbench::set_bytes(state, data.size());
}

// The baseline first: the others' vs_openssl counters need its numbers.
BENCHMARK(openssl_md5)->Name("MD5/openssl")->Apply(fxbench::sizes);
BENCHMARK(openssl_evp_md5)->Name("MD5/openssl_evp")->Apply(fxbench::sizes);
BENCHMARK(engine_md5)->Name("MD5/engine")->Apply(fxbench::sizes);
BENCHMARK(library_md5)->Name("MD5/fxhsum")->Apply(fxbench::sizes);

}  // namespace
