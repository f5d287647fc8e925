#include "host/platform_sha256.hpp"

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif

namespace fxhost::detail {

#if defined(_WIN32)

namespace {

BCRYPT_ALG_HANDLE sha256_algorithm() {
    // One provider handle serves every hash object on every thread.
    static const BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) h = nullptr;
        return h;
    }();
    return algorithm;
}

}  // namespace

platform_sha256::platform_sha256() {
    BCRYPT_ALG_HANDLE alg = sha256_algorithm();
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (alg && BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) >= 0) state_ = hash;
}

platform_sha256::~platform_sha256() {
    if (state_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

bool platform_sha256::update(const void* data, std::uint64_t count) {
    // CNG takes a 32-bit count; feed larger inputs in pieces.
    constexpr std::uint64_t piece = std::uint64_t{1} << 30;
    auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
    while (count > 0) {
        const ULONG n = static_cast<ULONG>(count < piece ? count : piece);
        if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), p, n, 0) < 0) return false;
        p += n;
        count -= n;
    }
    return true;
}

std::string platform_sha256_provider() { return "CNG (bcrypt)"; }

bool platform_sha256::finish(std::uint8_t out[fx::sha256_size]) {
    return BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), out, fx::sha256_size, 0) >= 0;
}

#else

platform_sha256::platform_sha256() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
    }
    state_ = ctx;
}

std::string platform_sha256_provider() { return OpenSSL_version(OPENSSL_VERSION); }

platform_sha256::~platform_sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

bool platform_sha256::update(const void* data, std::uint64_t count) {
    return count == 0 || EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, count) == 1;
}

bool platform_sha256::finish(std::uint8_t out[fx::sha256_size]) {
    unsigned int n = 0;
    return EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), out, &n) == 1 &&
           n == fx::sha256_size;
}

#endif

}  // namespace fxhost::detail
