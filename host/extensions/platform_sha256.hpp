// SHA-256 from the platform (OpenSSL natively, CNG on Windows): what the
// stand-in digest extensions compute with, so that a library's digests are
// checked against code the libraries do not contain. The platform's headers
// stay in platform_sha256.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "frame/records.hpp"

namespace fxhost::detail {

// The platform's hash object, for code that keeps it in a record of its own
// (the lean extension). Each is a fresh context; the algorithm behind it is
// looked up once (natively once per thread: see platform_sha256.cpp).
using platform_hash = void*;
platform_hash platform_hash_new();  // null: the platform refused
void platform_hash_free(platform_hash h);
bool platform_hash_update(platform_hash h, const void* data, std::uint64_t count);
bool platform_hash_final(platform_hash h, std::uint8_t out[fx::sha256_size]);

// One digest, fed in any number of pieces and finished once.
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
    bool finish(std::uint8_t out[fx::sha256_size]) { return platform_hash_final(state_, out); }

private:
    platform_hash state_;
};

// Which code that is, for people: "OpenSSL 3.0.x ..." as the library loaded
// at run time reports itself, or "CNG (bcrypt)".
std::string platform_sha256_provider();

}  // namespace fxhost::detail
