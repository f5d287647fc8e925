#include "digest/hmac.hpp"

#include "digest/provider.hpp"
#include "frame/bytes.hpp"

namespace fx {

namespace {

constexpr std::uint8_t inner_pad_byte = 0x36;
constexpr std::uint8_t outer_pad_byte = 0x5C;

struct hmac_work {
    std::uint8_t key_digest[sha256_size];
    std::uint8_t inner_pad[hmac_block_size];
    std::uint8_t outer_pad[hmac_block_size];
    std::uint8_t inner[hmac_block_size + hmac_message_limit];
    std::uint8_t outer[hmac_block_size + sha256_size];
    std::uint8_t inner_digest[sha256_size];
};

bool hmac_in(hmac_work& w, const std::uint8_t* key, std::uint32_t key_length,
             const std::uint8_t* message, std::uint32_t message_length,
             std::uint8_t mac[sha256_size]) {
    if (key_length > hmac_block_size) {
        if (!sha256_oneshot(key, key_length, w.key_digest)) return false;
        key = w.key_digest;
        key_length = sha256_size;
    }

    for (std::uint32_t i = 0; i < hmac_block_size; ++i) w.inner_pad[i] = w.outer_pad[i] = 0;
    copy_bytes(w.inner_pad, key, key_length);
    copy_bytes(w.outer_pad, key, key_length);
    for (std::uint32_t i = 0; i < hmac_block_size; ++i) {
        w.inner_pad[i] ^= inner_pad_byte;
        w.outer_pad[i] ^= outer_pad_byte;
    }

    copy_bytes(w.inner, w.inner_pad, hmac_block_size);
    copy_bytes(w.inner + hmac_block_size, message, message_length);
    if (!sha256_oneshot(w.inner, hmac_block_size + message_length, w.inner_digest)) return false;

    copy_bytes(w.outer, w.outer_pad, hmac_block_size);
    copy_bytes(w.outer + hmac_block_size, w.inner_digest, sha256_size);
    return sha256_oneshot(w.outer, sizeof w.outer, mac);
}

}  // namespace

bool hmac_sha256(const std::uint8_t* key, std::uint32_t key_length, const std::uint8_t* message,
                 std::uint32_t message_length, std::uint8_t mac[sha256_size]) {
    if (message_length > hmac_message_limit) return false;
    hmac_work work;
    const bool ok = hmac_in(work, key, key_length, message, message_length, mac);
    wipe_bytes(&work, sizeof work);
    return ok;
}

}  // namespace fx
