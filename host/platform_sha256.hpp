// SHA-256 from the platform (OpenSSL natively, CNG on Windows): what the
// stand-in digest extension computes with, so that a library's digests are
// checked against code the libraries do not contain. The platform's headers
// stay in platform_sha256.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "frame/records.hpp"

namespace fxhost::detail {

// One digest, fed in any number of pieces and finished once.
class platform_sha256 {
public:
    platform_sha256();
    ~platform_sha256();
    platform_sha256(const platform_sha256&) = delete;
    platform_sha256& operator=(const platform_sha256&) = delete;

    bool ok() const { return state_ != nullptr; }  // false: the platform refused
    bool update(const void* data, std::uint64_t count);
    bool finish(std::uint8_t out[fx::sha256_size]);

private:
    void* state_ = nullptr;  // the platform's hash object
};

// Which code that is, for people: "OpenSSL 3.0.x ..." as the library loaded
// at run time reports itself, or "CNG (bcrypt)".
std::string platform_sha256_provider();

}  // namespace fxhost::detail
