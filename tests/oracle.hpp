// Independent digests to check the libraries against: OpenSSL natively, the
// platform's CNG provider on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace fxtest::oracle {

std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> message);

}  // namespace fxtest::oracle
