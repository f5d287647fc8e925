// HMAC-SHA-256 (RFC 2104): an engine over a SHA-256 it is given, and the
// library's HMAC, the engine over the extension's SHA-256 (hmac.cpp).
//
// The engine knows nothing of argument records, indicators or the host:
// bytes in, the 32-byte code out, and every digest through the one it was
// handed, so that the tests run it with no host at all.
#pragma once

#include <concepts>
#include <cstdint>

#include "frame/bytes.hpp"
#include "frame/codes.hpp"

namespace fx {

inline constexpr std::uint32_t hmac_block_size = 64;
// The inner digest's input (the padded key, then the message) lives in a
// fixed buffer of the call, which bounds the message.
inline constexpr std::uint32_t hmac_message_limit = 960;

// What the engine digests with: the SHA-256 of `count` bytes at `data` into
// the 32 bytes at `digest`, true when it succeeded.
template <class D>
concept sha256_digest = requires(D& d, const void* data, std::uint64_t count,
                                 std::uint8_t* digest) {
    { d(data, count, digest) } -> std::same_as<bool>;
};

namespace hmac_engine {

// The pad bytes, eight to a word.
inline constexpr std::uint64_t inner_pad_word = 0x3636363636363636u;
inline constexpr std::uint64_t outer_pad_word = 0x5C5C5C5C5C5C5C5Cu;

// The two digest inputs, and nothing else: each pad is built straight into
// the front of its input, the message follows the inner pad, and the inner
// digest is written where the outer digest reads it. A long key's digest
// waits in that same place until the pads are built from it.
struct work {
    std::uint8_t inner[hmac_block_size + hmac_message_limit];
    std::uint8_t outer[hmac_block_size + sha256_size];
};

[[gnu::always_inline]] inline std::uint64_t load_word(const std::uint8_t* p) {
    std::uint64_t w;
    __builtin_memcpy(&w, p, 8);
    return w;
}

[[gnu::always_inline]] inline void store_word(std::uint8_t* p, std::uint64_t w) {
    __builtin_memcpy(p, &w, 8);
}

// The n (below 8) bytes at p as the low bytes of a word, assembled in a
// register: stored piecemeal and read back whole, they would stall the load.
[[gnu::always_inline]] inline std::uint64_t load_partial(const std::uint8_t* p, std::uint32_t n) {
    std::uint64_t w = 0;
    for (std::uint32_t i = n; i != 0; --i) w = w << 8 | p[i - 1];
    return w;
}

// The message into the inner input, 32 bytes a step. Generic vectors rather
// than intrinsics (whose headers reach for the C library); the empty asm keeps
// the loop from turning into a call of memcpy.
[[gnu::always_inline]] inline void copy_message(std::uint8_t* to, const std::uint8_t* from,
                                                std::uint32_t n) {
    using u8x16 = std::uint8_t __attribute__((vector_size(16)));
    for (; n >= 32; n -= 32, to += 32, from += 32) {
        u8x16 a, b;
        __builtin_memcpy(&a, from, 16);
        __builtin_memcpy(&b, from + 16, 16);
        __builtin_memcpy(to, &a, 16);
        __builtin_memcpy(to + 16, &b, 16);
        asm("" : "+r"(to), "+r"(from));
    }
    copy_bytes(to, from, n);
}

// Of internal linkage, like a file's own helper, so that it is inlined into
// its one caller the way such a helper is.
template <sha256_digest Digest>
static bool run(Digest& digest, work& w, const std::uint8_t* key, std::uint32_t key_length,
                const std::uint8_t* message, std::uint32_t message_length,
                std::uint8_t mac[sha256_size]) {
    std::uint8_t* const held = w.outer + hmac_block_size;  // key digest, then inner digest
    if (key_length > hmac_block_size) {
        if (!digest(key, key_length, held)) return false;
        key = held;
        key_length = sha256_size;
    }

    // The key zero-filled to a block, a word at a time, XORed into both pads.
    for (std::uint32_t at = 0; at < hmac_block_size; at += 8) {
        std::uint64_t k = 0;
        if (at + 8 <= key_length) {
            k = load_word(key + at);
        } else if (at < key_length) {
            k = load_partial(key + at, key_length - at);
        }
        store_word(w.inner + at, k ^ inner_pad_word);
        store_word(w.outer + at, k ^ outer_pad_word);
    }

    copy_message(w.inner + hmac_block_size, message, message_length);
    if (!digest(w.inner, hmac_block_size + message_length, held)) return false;
    return digest(w.outer, sizeof w.outer, mac);
}

}  // namespace hmac_engine

// Writes the HMAC-SHA-256 of the `message_length` bytes at `message` under
// the `key_length` bytes at `key` to `mac`, every digest through `digest`. A
// key longer than a block is digested first, so a call takes two or three
// digests. Returns false when a digest fails or message_length exceeds
// hmac_message_limit (then before any digest); mac is then unspecified.
// Nothing derived from the key outlives the call.
template <sha256_digest Digest>
[[gnu::always_inline]] inline bool hmac_sha256(Digest&& digest, const std::uint8_t* key,
                                               std::uint32_t key_length,
                                               const std::uint8_t* message,
                                               std::uint32_t message_length,
                                               std::uint8_t mac[sha256_size]) {
    if (message_length > hmac_message_limit) return false;
    hmac_engine::work work;
    const bool ok = hmac_engine::run(digest, work, key, key_length, message, message_length, mac);
    // What was written, whatever the outcome: the whole outer input (a failed
    // key digest may have left part of its output there, and the pads are
    // written before any other failure can happen), and the inner input as
    // far as the message reached. A failed key digest leaves the inner input
    // unwritten, and wiping it then costs only stores.
    wipe_bytes(work.outer, sizeof work.outer);
    wipe_bytes(work.inner, hmac_block_size + message_length);
    return ok;
}

// The library's HMAC: the engine over the extension's SHA-256, one full
// extension cycle a digest.
bool hmac_sha256(const std::uint8_t* key, std::uint32_t key_length, const std::uint8_t* message,
                 std::uint32_t message_length, std::uint8_t mac[sha256_size]);

}  // namespace fx
