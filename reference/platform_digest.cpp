/*
 * Computes SHA-256, MD5 and HMAC-SHA-256 with the platform's own cryptography: CNG on Windows,
 * OpenSSL elsewhere. The streaming functions pass an opaque handle along: platform_hash_new makes
 * it, update feeds it, final writes the digest and platform_hash_free releases it. They report
 * failure as null or false, while the one-shot functions throw std::runtime_error. On both
 * platforms the streaming SHA-256 algorithm is set up once and reused, per process with CNG and
 * per thread with OpenSSL.
 */
#include "reference/platform_digest.hpp"

#include <algorithm>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace fxref {

#if defined(_WIN32)

namespace {

BCRYPT_ALG_HANDLE sha256_algorithm() {
    // One provider handle serves every hash object on every thread.
    static const BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        // A negative NTSTATUS is a failure. The null stored then is as permanent as a good handle:
        // the initializer runs once, so later calls do not try again.
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) h = nullptr;
        return h;
    }();
    return algorithm;
}

}  // namespace

platform_hash platform_hash_new() {
    BCRYPT_ALG_HANDLE alg = sha256_algorithm();
    BCRYPT_HASH_HANDLE hash = nullptr;
    // With no object buffer given (nullptr, 0), CNG allocates the hash object's memory itself, and
    // BCryptDestroyHash frees it.
    if (!alg || BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) < 0) return nullptr;
    return hash;
}

void platform_hash_free(platform_hash h) {
    if (h) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(h));
}

bool platform_hash_update(platform_hash h, const void* data, std::uint64_t count) {
    // CNG takes a 32-bit count; feed larger inputs in pieces.
    constexpr std::uint64_t piece = std::uint64_t{1} << 30;
    // BCryptHashData takes a non-const pointer but only reads through it, hence the const_cast.
    auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
    while (count > 0) {
        // The minimum is taken in 64 bits, before the narrowing: 2.5 GiB goes in as 1 GiB, 1 GiB
        // and 0.5 GiB. A count of 0 skips the loop and succeeds without touching data.
        const ULONG n = static_cast<ULONG>(count < piece ? count : piece);
        if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(h), p, n, 0) < 0) return false;
        p += n;
        count -= n;
    }
    return true;
}

// Ends the handle's use: it was created without the reusable flag, so after this it can only be
// freed.
bool platform_hash_final(platform_hash h, std::uint8_t out[sha256_size]) {
    return BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(h), out, sha256_size, 0) >= 0;
}

std::string platform_provider() { return "CNG (bcrypt)"; }

namespace {

// One digest with a provider opened and closed inside the call. N must be the algorithm's exact
// digest length, or BCryptFinishHash fails and the call throws. The key is used only when hmac is
// true.
template <std::size_t N>
std::array<std::uint8_t, N> cng_hash(const wchar_t* algorithm, std::span<const std::uint8_t> key,
                                     bool hmac, std::span<const std::uint8_t> data) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::array<std::uint8_t, N> out{};
    const ULONG flags = hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0;
    if (BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, flags) != 0)
        throw std::runtime_error("CNG: cannot open the algorithm");
    auto* secret = const_cast<PUCHAR>(key.data());
    bool ok = BCryptCreateHash(alg, &hash, nullptr, 0, hmac ? secret : nullptr,
                               hmac ? static_cast<ULONG>(key.size()) : 0, 0) == 0;
    // The first failure clears ok, which ends the loop and skips the finish, but control still
    // reaches the cleanup below.
    for (std::size_t at = 0; ok && at < data.size();) {
        const auto n = static_cast<ULONG>(std::min<std::size_t>(data.size() - at, 1u << 30));
        ok = BCryptHashData(hash, const_cast<PUCHAR>(data.data() + at), n, 0) == 0;
        at += n;
    }
    ok = ok && BCryptFinishHash(hash, out.data(), N, 0) == 0;
    // Both handles are released before the throw, the hash ahead of the provider it was created
    // from.
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(alg, 0);
    if (!ok) throw std::runtime_error("CNG: hashing failed");
    return out;
}

}  // namespace

std::array<std::uint8_t, md5_size> md5(std::span<const std::uint8_t> data) {
    return cng_hash<md5_size>(BCRYPT_MD5_ALGORITHM, {}, false, data);
}
std::array<std::uint8_t, sha256_size> hmac_sha256(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> message) {
    return cng_hash<sha256_size>(BCRYPT_SHA256_ALGORITHM, key, true, message);
}

#else

namespace {

// The algorithm, fetched once per thread: an implicit fetch at every init
// costs more than a short digest. Once per thread, in a library context of
// the thread's own, because every context made from a fetched algorithm
// counts a reference on it: one algorithm shared by all threads would be one
// cache line that every digest on every thread writes.
struct thread_algorithm {
    OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
    // Declared after libctx because its initializer reads it; members are initialized in
    // declaration order.
    EVP_MD* md = libctx ? EVP_MD_fetch(libctx, "SHA2-256", nullptr) : nullptr;
    thread_algorithm() = default;
    // The object owns both pointers, so a copy would free them a second time.
    thread_algorithm(const thread_algorithm&) = delete;
    thread_algorithm& operator=(const thread_algorithm&) = delete;
    ~thread_algorithm() {
        // Reverse order of creation: the algorithm belongs to the context. Both calls accept null,
        // so a half-failed setup is handled too.
        EVP_MD_free(md);
        OSSL_LIB_CTX_free(libctx);
    }
};

// The pointer is borrowed from the calling thread's object, which releases it at thread exit. It
// is null if the context or the fetch failed.
const EVP_MD* sha256_algorithm() {
    thread_local thread_algorithm a;
    return a.md;
}

}  // namespace

platform_hash platform_hash_new() {
    const EVP_MD* md = sha256_algorithm();
    if (!md) return nullptr;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // A context that cannot be initialized is freed here, so the caller gets either a handle ready
    // for update or null.
    if (ctx && EVP_DigestInit_ex2(ctx, md, nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
    }
    return ctx;
}

void platform_hash_free(platform_hash h) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(h)); }

bool platform_hash_update(platform_hash h, const void* data, std::uint64_t count) {
    // An empty update succeeds without calling OpenSSL, so data may be null then.
    return count == 0 || EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(h), data, count) == 1;
}

bool platform_hash_final(platform_hash h, std::uint8_t out[sha256_size]) {
    unsigned int n = 0;
    return EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(h), out, &n) == 1 && n == sha256_size;
}

std::string platform_provider() { return OpenSSL_version(OPENSSL_VERSION); }

std::array<std::uint8_t, md5_size> md5(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, md5_size> out{};
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr) != 1 ||
        n != md5_size)
        throw std::runtime_error("OpenSSL: MD5 failed");
    return out;
}

std::array<std::uint8_t, sha256_size> hmac_sha256(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, sha256_size> out{};
    unsigned int n = 0;
    static const std::uint8_t empty = 0;
    // An empty span may hold a null pointer. The static byte supplies a non-null key address, and
    // with length 0 it is not read.
    if (HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
             message.data(), message.size(), out.data(), &n) == nullptr ||
        n != sha256_size)
        throw std::runtime_error("OpenSSL: HMAC failed");
    return out;
}

#endif

// On the per-thread algorithm of the streaming object: a fetch per digest
// would cost more than a short digest.
std::array<std::uint8_t, sha256_size> sha256(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, sha256_size> out{};
    platform_sha256 h;
    // Evaluated left to right, stopping at the first failure: data is fed only to a usable object,
    // and the digest is taken only after a successful update.
    if (!h.ok() || !h.update(data.data(), data.size()) || !h.finish(out.data()))
        throw std::runtime_error("the platform's SHA-256 is not available");
    return out;
}

}  // namespace fxref
