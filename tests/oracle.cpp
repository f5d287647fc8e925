/*
 * Computes MD5, SHA-256 and HMAC-SHA-256 through the platform's own cryptography, CNG on Windows
 * and OpenSSL elsewhere. The plain digests pass through one template per platform, whose size
 * parameter is the digest length in bytes. No state is kept between calls, and a failure of the
 * underlying library is thrown as std::runtime_error.
 */
#include "tests/oracle.hpp"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace fxtest::oracle {

#ifdef _WIN32

namespace {

// N has to be the digest length of the algorithm, because BCryptFinishHash refuses an output size
// that differs from it.
template <std::size_t N>
std::array<std::uint8_t, N> cng_hash(const wchar_t* algorithm, std::span<const std::uint8_t> key,
                                     bool hmac, std::span<const std::uint8_t> data) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::array<std::uint8_t, N> out{};
    // CNG accepts a secret in BCryptCreateHash only for a provider opened with the HMAC flag, so
    // flag and key both depend on hmac.
    const ULONG flags = hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0;
    if (BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, flags) != 0)
        throw std::runtime_error("CNG: cannot open the algorithm");
    auto* secret = const_cast<PUCHAR>(key.data());
    bool ok = BCryptCreateHash(alg, &hash, nullptr, 0, hmac ? secret : nullptr,
                               hmac ? static_cast<ULONG>(key.size()) : 0, 0) == 0;
    // BCryptHashData counts in 32 bits, so longer input is fed in pieces of at most 2^30 bytes:
    // 2.5 GiB takes three calls. Empty data skips the loop and yields the digest of the empty
    // message.
    for (std::size_t at = 0; ok && at < data.size();) {
        const auto n = static_cast<ULONG>(std::min<std::size_t>(data.size() - at, 1u << 30));
        ok = BCryptHashData(hash, const_cast<PUCHAR>(data.data() + at), n, 0) == 0;
        at += n;
    }
    ok = ok && BCryptFinishHash(hash, out.data(), N, 0) == 0;
    // Both handles are released before ok is examined, so the throw below leaks neither.
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(alg, 0);
    if (!ok) throw std::runtime_error("CNG: hashing failed");
    return out;
}

}  // namespace

std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data) {
    return cng_hash<16>(BCRYPT_MD5_ALGORITHM, {}, false, data);
}
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    return cng_hash<32>(BCRYPT_SHA256_ALGORITHM, {}, false, data);
}
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> message) {
    return cng_hash<32>(BCRYPT_SHA256_ALGORITHM, key, true, message);
}

#else

namespace {

// N has to match the length of md: EVP_Digest writes the whole digest into out, and n is compared
// only afterwards.
template <std::size_t N>
std::array<std::uint8_t, N> evp_digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, N> out{};
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr) != 1 || n != N)
        throw std::runtime_error("OpenSSL: digest failed");
    return out;
}

}  // namespace

std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data) {
    return evp_digest<16>(EVP_md5(), data);
}
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    return evp_digest<32>(EVP_sha256(), data);
}
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, 32> out{};
    unsigned int n = 0;
    // An empty span may carry a null pointer, so HMAC is given the address of this byte with
    // length 0 instead.
    static const std::uint8_t empty = 0;
    if (HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
             message.data(), message.size(), out.data(), &n) == nullptr ||
        n != 32)
        throw std::runtime_error("OpenSSL: HMAC failed");
    return out;
}

#endif

}  // namespace fxtest::oracle
