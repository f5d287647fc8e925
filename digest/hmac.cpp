#include "digest/hmac.hpp"

#include "digest/provider.hpp"
#include "frame/bytes.hpp"

namespace fx {

namespace {

// The pad bytes, eight to a word.
constexpr std::uint64_t inner_pad_word = 0x3636363636363636u;
constexpr std::uint64_t outer_pad_word = 0x5C5C5C5C5C5C5C5Cu;

// The two digest inputs, and nothing else: each pad is built straight into
// the front of its input, the message follows the inner pad, and the inner
// digest is written where the outer digest reads it. A long key's digest
// waits in that same place until the pads are built from it.
struct hmac_work {
    std::uint8_t inner[hmac_block_size + hmac_message_limit];
    std::uint8_t outer[hmac_block_size + sha256_size];
};

std::uint64_t load_word(const std::uint8_t* p) {
    std::uint64_t w;
    __builtin_memcpy(&w, p, 8);
    return w;
}

void store_word(std::uint8_t* p, std::uint64_t w) { __builtin_memcpy(p, &w, 8); }

// The n (below 8) bytes at p as the low bytes of a word, assembled in a
// register: stored piecemeal and read back whole, they would stall the load.
std::uint64_t load_partial(const std::uint8_t* p, std::uint32_t n) {
    std::uint64_t w = 0;
    for (std::uint32_t i = n; i != 0; --i) w = w << 8 | p[i - 1];
    return w;
}

// The message into the inner input, 32 bytes a step. Generic vectors rather
// than intrinsics (whose headers reach for the C library); the empty asm keeps
// the loop from turning into a call of memcpy.
void copy_message(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n) {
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

bool hmac_in(hmac_work& w, const std::uint8_t* key, std::uint32_t key_length,
             const std::uint8_t* message, std::uint32_t message_length,
             std::uint8_t mac[sha256_size]) {
    std::uint8_t* const held = w.outer + hmac_block_size;  // key digest, then inner digest
    if (key_length > hmac_block_size) {
        if (!sha256_oneshot(key, key_length, held)) return false;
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
    if (!sha256_oneshot(w.inner, hmac_block_size + message_length, held)) return false;
    return sha256_oneshot(w.outer, sizeof w.outer, mac);
}

}  // namespace

bool hmac_sha256(const std::uint8_t* key, std::uint32_t key_length, const std::uint8_t* message,
                 std::uint32_t message_length, std::uint8_t mac[sha256_size]) {
    if (message_length > hmac_message_limit) return false;
    hmac_work work;
    const bool ok = hmac_in(work, key, key_length, message, message_length, mac);
    // What was written, whatever the outcome: the whole outer input (a failed
    // key digest may have left part of its output there, and the pads are
    // written before any other failure can happen), and the inner input as
    // far as the message reached. A failed key digest leaves the inner input
    // unwritten, and wiping it then costs only stores.
    wipe_bytes(work.outer, sizeof work.outer);
    wipe_bytes(work.inner, hmac_block_size + message_length);
    return ok;
}

}  // namespace fx
