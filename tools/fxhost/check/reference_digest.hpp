// Digests computed by the platform's code (OpenSSL natively, CNG on
// Windows), never by the libraries': the answers fxhost check expects of
// inputs that no published vector covers (MD5 at every length across block
// boundaries, SHA-256 of long texts, HMAC of many key and message lengths).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "frame/records.hpp"

namespace fxtool {

// Throw std::runtime_error when the platform refuses.
std::array<std::uint8_t, 16> reference_md5(std::span<const std::uint8_t> data);
std::array<std::uint8_t, fx::sha256_size> reference_sha256(std::span<const std::uint8_t> data);
// HMAC-SHA-256 (RFC 2104) built on reference_sha256.
std::array<std::uint8_t, fx::sha256_size> reference_hmac_sha256(std::span<const std::uint8_t> key,
                                                                std::span<const std::uint8_t> data);

}  // namespace fxtool
