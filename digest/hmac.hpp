// HMAC-SHA-256 (RFC 2104) over the extension's SHA-256 one-shot.
//
// The engine knows nothing of argument records or indicators: bytes in, the
// 32-byte code out.
#pragma once

#include <cstdint>

#include "frame/codes.hpp"

namespace fx {

inline constexpr std::uint32_t hmac_block_size = 64;
// The inner digest's input (the padded key, then the message) lives in a
// fixed buffer of the call, which bounds the message.
inline constexpr std::uint32_t hmac_message_limit = 960;

// Writes the HMAC-SHA-256 of the `message_length` bytes at `message` under
// the `key_length` bytes at `key` to `mac`. A key longer than a block is
// digested first, so a call takes two or three digest cycles. Returns false
// when a digest fails or message_length exceeds hmac_message_limit; mac is
// then unspecified. Nothing derived from the key outlives the call.
bool hmac_sha256(const std::uint8_t* key, std::uint32_t key_length, const std::uint8_t* message,
                 std::uint32_t message_length, std::uint8_t mac[sha256_size]);

}  // namespace fx
