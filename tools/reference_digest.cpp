/*
 * Computes MD5, SHA-256 and HMAC-SHA-256 through the platform's cryptography, as reference values.
 * MD5 goes straight to Windows CNG or OpenSSL, SHA-256 through platform_sha256, and HMAC is
 * assembled from two or three SHA-256 calls. A reported failure throws, so no partial digest is
 * returned.
 */
#include "tools/reference_digest.hpp"

#include <stdexcept>
#include <vector>

#include "host/extensions/platform_sha256.hpp"

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace fxtool {

std::array<std::uint8_t, 16> reference_md5(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 16> out{};
#if defined(_WIN32)
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE h = nullptr;
    // A negative status is a failure and stops the chain, leaving handles not yet opened null for
    // the cleanup below.
    const bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_MD5_ALGORITHM, nullptr, 0) >= 0 &&
                    BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0) >= 0 &&
                    BCryptHashData(h, const_cast<UCHAR*>(data.data()),
                                   static_cast<ULONG>(data.size()), 0) >= 0 &&
                    BCryptFinishHash(h, out.data(), static_cast<ULONG>(out.size()), 0) >= 0;
    // The hash is released before the provider it came from, and both before the throw.
    if (h) BCryptDestroyHash(h);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
#else
    unsigned int n = 0;
    const bool ok = EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr) == 1 &&
                    n == out.size();
#endif
    if (!ok) throw std::runtime_error("the platform's MD5 is not available");
    return out;
}

std::array<std::uint8_t, fx::sha256_size> reference_sha256(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, fx::sha256_size> out{};
    fxhost::detail::platform_sha256 h;
    if (!h.ok() || !h.update(data.data(), data.size()) || !h.finish(out.data()))
        throw std::runtime_error("the platform's SHA-256 is not available");
    return out;
}

std::array<std::uint8_t, fx::sha256_size> reference_hmac_sha256(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    constexpr std::size_t block = 64;
    // Zero-filled, so a shorter key is already padded to the block.
    std::array<std::uint8_t, block> k{};
    // A key of exactly 64 bytes is used as it is; one of 131 becomes its 32-byte digest and 32
    // zeros.
    if (key.size() > block) {
        const auto d = reference_sha256(key);
        std::copy(d.begin(), d.end(), k.begin());
    } else {
        std::copy(key.begin(), key.end(), k.begin());
    }
    std::vector<std::uint8_t> inner(block), outer(block);
    for (std::size_t i = 0; i < block; ++i) {
        inner[i] = static_cast<std::uint8_t>(k[i] ^ 0x36);
        outer[i] = static_cast<std::uint8_t>(k[i] ^ 0x5C);
    }
    inner.insert(inner.end(), data.begin(), data.end());
    const auto inner_digest = reference_sha256(inner);
    // The outer hash covers 96 bytes: the 64-byte pad and the 32-byte inner digest.
    outer.insert(outer.end(), inner_digest.begin(), inner_digest.end());
    return reference_sha256(outer);
}

}  // namespace fxtool
