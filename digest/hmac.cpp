/*
 * Binds the host-independent HMAC engine to the digest extension through a small adapter.
 */
#include "digest/hmac.hpp"

#include "digest/provider.hpp"

namespace fx {

bool hmac_sha256(const std::uint8_t* key, std::uint32_t key_length, const std::uint8_t* message,
                 std::uint32_t message_length, std::uint8_t mac[sha256_size]) {
    const auto extension_sha256 = [](const void* data, std::uint64_t count,
                                     std::uint8_t digest[sha256_size]) {
        return sha256_oneshot(data, count, digest);
    };
    // The extra first argument selects the engine template; without it this function would call
    // itself.
    return hmac_sha256(extension_sha256, key, key_length, message, message_length, mac);
}

}  // namespace fx
