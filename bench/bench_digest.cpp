// The three functions of fxdigest, called as the host calls them (through the
// implementation vector, bound to the lean extension, which computes SHA-256
// with OpenSSL and records nothing).
//
// Two kinds of rows. "<function>/openssl" and "<function>/fxdigest" give
// throughputs at a few sizes and their vs_openssl ratio, one after the other.
// "ratio/..." rows run the library and its reference alternately in one loop
// (fxbench::interleaved) and report the median time ratio beside its goal:
//   SHA256HEX     against the lean extension's own cycle called directly
//                 plus a table hex encode: what is left is the library's cost
//   SHA256        against EVP_Digest with the algorithm fetched once
//   SHA256HMACHEX against HMAC() plus the same hex encode
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <string>

#include "bench/bench_support.hpp"
#include "blackbox/limits.hpp"
#include "host/calls/conversions.hpp"
#include "host/extensions/lean_extension.hpp"

namespace {

constexpr std::uint8_t hmac_key[] = "a key of some twenty-four";

void digest_sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n :
         {std::int64_t{16}, std::int64_t{64}, std::int64_t{fxlimits::hmac_message_limit}})
        b->Arg(n);
}

void encode_hex(const unsigned char* digest, char* out) { standin::write_hex({digest, 32}, out); }

const EVP_MD* sha256_fetched() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return md;
}

// OpenSSL's one-shot SHA-256, and with the digest as hexadecimal text.
void openssl_sha256(benchmark::State& state, bool hex) {
    const auto data = fxbench::input(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    char text[64];
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
        if (hex) encode_hex(digest, text);
        benchmark::DoNotOptimize(digest);
        benchmark::DoNotOptimize(text);
    }
    fxbench::set_bytes(state, data.size());
}

void openssl_hmachex(benchmark::State& state) {
    const auto data = fxbench::input(static_cast<std::size_t>(state.range(0)));
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    char text[64];
    for (auto _ : state) {
        HMAC(EVP_sha256(), hmac_key, sizeof hmac_key - 1, data.data(), data.size(), mac, &length);
        encode_hex(mac, text);
        benchmark::DoNotOptimize(text);
    }
    fxbench::set_bytes(state, data.size());
}

// Calls one function of fxdigest with the input (and, for the HMAC, the key
// first) into a result that never needs to grow.
void library_function(benchmark::State& state, const char* name) {
    std::string error;
    const fx::func_impl f = fxbench::function("fxdigest", name, &error);
    if (!f) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto data = fxbench::input(static_cast<std::size_t>(state.range(0)));
    standin::args args;
    if (std::string(name) == "SHA256HMACHEX") args.raw_char(sizeof hmac_key - 1, hmac_key);
    args.raw_char(static_cast<std::int64_t>(data.size()), data.data());
    const fx::arg_list* list = args.get();
    standin::result result(64, 0, false);
    for (auto _ : state) {
        const fx::status s = f(list, result.get());
        if (s != fx::status_ok) {
            state.SkipWithError("the function failed");
            break;
        }
        benchmark::DoNotOptimize(s);
    }
    fxbench::set_bytes(state, data.size());
}

// One function of fxdigest as a callable, with its arguments and a result
// that never needs to grow.
struct library_call {
    library_call(const char* name, std::size_t size, std::string* error)
        : f(fxbench::function("fxdigest", name, error)), data(fxbench::input(size)) {
        if (std::string(name) == "SHA256HMACHEX") args.raw_char(sizeof hmac_key - 1, hmac_key);
        args.raw_char(static_cast<std::int64_t>(data.size()), data.data());
        list = args.get();
    }
    void operator()() {
        const fx::status s = f(list, result.get());
        benchmark::DoNotOptimize(s);
    }
    fx::func_impl f;
    std::span<const std::uint8_t> data;
    standin::args args;
    const fx::arg_list* list = nullptr;
    standin::result result{64, 0, false};
};

void ratio_sha256hex_bare(benchmark::State& state) {
    std::string error;
    library_call call("SHA256HEX", static_cast<std::size_t>(state.range(0)), &error);
    if (!call.f) return state.SkipWithError(error.c_str());
    const fxbench::loaded_module* m = fxbench::module("fxdigest", &error);
    fx::provider_service* svc = m->host->provider();
    const auto data = call.data;
    auto bare = [&] {
        fx::digest_provider* p =
            svc->load(svc, fx::extension_name, fx::extension_name_length, svc->user);
        fx::digest_obj* o = nullptr;
        p->create(p, fx::digest_kind_sha256, &o, svc->user);
        o->ops->update(o, data.data(), data.size());
        std::uint8_t digest[32];
        std::uint64_t length = 32;
        o->ops->final(o, digest, &length);
        p->destroy(p, fx::digest_kind_sha256, o, svc->user);
        p->release(p);
        char text[64];
        encode_hex(digest, text);
        benchmark::DoNotOptimize(text);
    };
    fxbench::interleaved(state, call, bare, 1.01);
}

void ratio_sha256_evp(benchmark::State& state) {
    std::string error;
    library_call call("SHA256", static_cast<std::size_t>(state.range(0)), &error);
    if (!call.f) return state.SkipWithError(error.c_str());
    const EVP_MD* md = sha256_fetched();
    const auto data = call.data;
    auto evp = [&] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
        benchmark::DoNotOptimize(digest);
    };
    fxbench::interleaved(state, call, evp, 1.15);
}

void ratio_hmachex(benchmark::State& state, double goal) {
    std::string error;
    library_call call("SHA256HMACHEX", static_cast<std::size_t>(state.range(0)), &error);
    if (!call.f) return state.SkipWithError(error.c_str());
    const auto data = call.data;
    auto reference = [&] {
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        char text[64];
        HMAC(EVP_sha256(), hmac_key, sizeof hmac_key - 1, data.data(), data.size(), mac, &length);
        encode_hex(mac, text);
        benchmark::DoNotOptimize(text);
    };
    fxbench::interleaved(state, call, reference, goal);
}

BENCHMARK(ratio_sha256hex_bare)->Name("ratio/SHA256HEX/bare_cycle_hex")->Arg(3)->Arg(64);
BENCHMARK(ratio_sha256_evp)->Name("ratio/SHA256/EVP_Digest")->Arg(16);
BENCHMARK_CAPTURE(ratio_hmachex, short, 0.31)->Name("ratio/SHA256HMACHEX/HMAC_hex")->Arg(32);
BENCHMARK_CAPTURE(ratio_hmachex, long, 0.50)
    ->Name("ratio/SHA256HMACHEX/HMAC_hex")
    ->Arg(fxlimits::hmac_message_limit);

// Each baseline before the runs it is compared with.
BENCHMARK_CAPTURE(openssl_sha256, binary, false)->Name("SHA256/openssl")->Apply(digest_sizes);
BENCHMARK_CAPTURE(library_function, sha256, "SHA256")->Name("SHA256/fxdigest")->Apply(digest_sizes);
BENCHMARK_CAPTURE(openssl_sha256, hex, true)->Name("SHA256HEX/openssl")->Apply(digest_sizes);
BENCHMARK_CAPTURE(library_function, sha256hex, "SHA256HEX")
    ->Name("SHA256HEX/fxdigest")
    ->Apply(digest_sizes);
BENCHMARK(openssl_hmachex)->Name("SHA256HMACHEX/openssl")->Apply(digest_sizes);
BENCHMARK_CAPTURE(library_function, sha256hmachex, "SHA256HMACHEX")
    ->Name("SHA256HMACHEX/fxdigest")
    ->Apply(digest_sizes);

}  // namespace
