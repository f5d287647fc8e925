// Digests computed by the platform's code (OpenSSL natively, CNG on
// Windows), never by the libraries': what the stand-in digest extensions
// compute with, and the answers the tests, fxhost check, the fuzzers and the
// benchmarks compare the libraries with. The platform's headers stay in
// platform_digest.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace fxref {

inline constexpr std::size_t md5_size = 16;
inline constexpr std::size_t sha256_size = 32;

// The platform's SHA-256 object, for code that keeps it in a record of its
// own (the lean extension). Each is a fresh context; the algorithm behind it
// is looked up once (natively once per thread: see platform_digest.cpp).
using platform_hash = void*;
platform_hash platform_hash_new();  // null: the platform refused
void platform_hash_free(platform_hash h);
bool platform_hash_update(platform_hash h, const void* data, std::uint64_t count);
bool platform_hash_final(platform_hash h, std::uint8_t out[sha256_size]);

// One SHA-256 digest, fed in any number of pieces and finished once.
class platform_sha256 {
public:
    platform_sha256() : state_(platform_hash_new()) {}
    ~platform_sha256() { platform_hash_free(state_); }
    platform_sha256(const platform_sha256&) = delete;
    platform_sha256& operator=(const platform_sha256&) = delete;

    bool ok() const { return state_ != nullptr; }  // false: the platform refused
    bool update(const void* data, std::uint64_t count) {
        return platform_hash_update(state_, data, count);
    }
    bool finish(std::uint8_t out[sha256_size]) { return platform_hash_final(state_, out); }

private:
    platform_hash state_;
};

// Which code that is, for people: "OpenSSL 3.0.x ..." as the library loaded
// at run time reports itself, or "CNG (bcrypt)".
std::string platform_provider();

// Whole digests at once. Throw std::runtime_error when the platform refuses.
std::array<std::uint8_t, md5_size> md5(std::span<const std::uint8_t> data);
std::array<std::uint8_t, sha256_size> sha256(std::span<const std::uint8_t> data);
// The platform's own HMAC-SHA-256, not one built here on its SHA-256.
std::array<std::uint8_t, sha256_size> hmac_sha256(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> message);

}  // namespace fxref
