// The three functions of fxdigest, called as the host calls them (through the
// implementation vector, with the stand-in extension computing SHA-256), at
// short and longer inputs, against OpenSSL's one-shot SHA-256 and HMAC with
// the same hexadecimal encoding. The functions load the extension for every
// digest (and "SHA256HMACHEX" three times over), so what is measured here is
// mostly that cycle; the OpenSSL rows are the floor.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <string>

#include "bench/bench_support.hpp"

namespace {

constexpr std::uint8_t hmac_key[] = "a key of some twenty-four";

void digest_sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {16, 64, 960}) b->Arg(n);
}

void encode_hex(const unsigned char* digest, char* out) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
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
    fxhost::args args;
    if (std::string(name) == "SHA256HMACHEX") args.raw_char(sizeof hmac_key - 1, hmac_key);
    args.raw_char(static_cast<std::int64_t>(data.size()), data.data());
    const fx::arg_list* list = args.get();
    fxhost::result result(64, 0, false);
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
