// The MD5 engine (RFC 1321).
//
// Freestanding: the only calls the compiler may emit are memcpy and memset,
// for the variable-length tail; every fixed-size copy is a builtin with a
// constant size so that it becomes plain moves.
//
// Speed comes from one thing above all: the block loop keeps A, B, C and D in
// registers from one block to the next, so the compression function is an
// always-inline routine on four register values, and md5_transform is a thin
// wrapper that loads and stores the record around it.
#include "md5/md5.hpp"

#include <cstdint>

namespace fx {
namespace {

constexpr std::uint32_t initial_chain[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// The additive constants of the 64 steps.
constexpr std::uint32_t step_constant[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Rotation amounts: four per round, repeating within the round.
constexpr int step_rotation[4][4] = {
    {7, 12, 17, 22},
    {5, 9, 14, 20},
    {4, 11, 16, 23},
    {6, 10, 15, 21},
};

// The message word that step i adds.
constexpr int step_word(int i) {
    switch (i / 16) {
        case 0:
            return i;
        case 1:
            return (5 * i + 1) % 16;
        case 2:
            return (3 * i + 5) % 16;
        default:
            return (7 * i) % 16;
    }
}

[[gnu::always_inline]] inline std::uint32_t load_le32(const std::uint8_t* p) {
    std::uint32_t v;
    __builtin_memcpy(&v, p, 4);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap32(v);
    return v;
}

[[gnu::always_inline]] inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap32(v);
    __builtin_memcpy(p, &v, 4);
}

[[gnu::always_inline]] inline std::uint32_t rotl(std::uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

// One step. The round functions are written so that b, the value the
// previous step has only just produced, enters last: everything that depends
// on c and d alone can start while b is still being computed. For the same
// reason the message word and the constant go into a before the round
// function does. G's two terms never share a set bit, so they can be added
// into a one after the other instead of being or-ed first.
template <int I>
[[gnu::always_inline]] inline void step(std::uint32_t& a, std::uint32_t b, std::uint32_t c,
                                        std::uint32_t d, const std::uint8_t* block) {
    constexpr int round = I / 16;
    a += load_le32(block + 4 * step_word(I)) + step_constant[I];
    // Left alone, some compilers reassociate the sum so that the constant is
    // added after the round function, one more addition on the path through
    // b; the empty asm fixes the order in which the sum is formed.
    asm("" : "+r"(a));
    if constexpr (round == 0) {
        a += ((c ^ d) & b) ^ d;
    } else if constexpr (round == 1) {
        // Seen whole, the two terms are a bit select, which a compiler may
        // rewrite as ((b ^ c) & d) ^ c, putting b first; adding them apart
        // keeps b's term last.
        a += c & ~d;
        asm("" : "+r"(a));
        a += b & d;
    } else if constexpr (round == 2) {
        a += (c ^ d) ^ b;
    } else {
        a += (~d | b) ^ c;
    }
    a = rotl(a, step_rotation[round][I % 4]) + b;
}

// Steps I to 63. Each step updates the value after the one it read last, so
// the roles rotate by one place from step to step.
template <int I>
[[gnu::always_inline]] inline void steps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                                         std::uint32_t& d, const std::uint8_t* block) {
    if constexpr (I < 64) {
        // Each word is read once per round. Hiding the pointer's value at the
        // start of a round keeps the compiler from holding all sixteen words
        // in registers from one round to the next, which spills them and
        // costs more than reading them again from the block.
        if constexpr (I % 16 == 0) asm("" : "+r"(block));
        step<I>(a, b, c, d, block);
        steps<I + 1>(d, a, b, c, block);
    }
}

[[gnu::always_inline]] inline void compress(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                                            std::uint32_t& d, const std::uint8_t* block) {
    std::uint32_t aa = a, bb = b, cc = c, dd = d;
    steps<0>(aa, bb, cc, dd, block);
    a += aa;
    b += bb;
    c += cc;
    d += dd;
}

// A store the optimiser must keep even when the record dies right after it:
// the empty asm claims to read the memory behind the pointer.
[[gnu::always_inline]] inline void wipe_block(md5_state& state) {
    __builtin_memset(state.block, 0, sizeof state.block);
    asm volatile("" : : "r"(state.block) : "memory");
}

}  // namespace

void md5_transform(md5_state& state, const std::uint8_t* block) {
    compress(state.chain[0], state.chain[1], state.chain[2], state.chain[3], block);
}

void md5_run(md5_state& state, const std::uint8_t* data, std::uint32_t length,
             std::uint8_t digest[md5_size]) {
    __builtin_memset(&state, 0, sizeof state);
    __builtin_memcpy(state.chain, initial_chain, sizeof state.chain);
    // The count is fixed before any data is taken: length × 8 as 64 bits.
    state.count_lo = length << 3;
    state.count_hi = length >> 29;

    // The chain lives in registers for the whole run of full blocks and goes
    // back into the record only once, before the tail.
    std::uint32_t a = state.chain[0], b = state.chain[1], c = state.chain[2], d = state.chain[3];
    std::uint32_t left = length;
    while (left >= 64) {
        __builtin_memcpy(state.block, data, 64);
        compress(a, b, c, d, state.block);
        data += 64;
        left -= 64;
    }
    state.chain[0] = a;
    state.chain[1] = b;
    state.chain[2] = c;
    state.chain[3] = d;

    // The tail and the padding take one or two more blocks; they go through
    // md5_transform rather than further inline copies of the steps.
    if (left != 0) __builtin_memcpy(state.block, data, left);
    const std::uint32_t p = (state.count_lo >> 3) & 63;
    state.block[p] = 0x80;
    if (p <= 55) {
        __builtin_memset(state.block + p + 1, 0, 55 - p);
    } else {
        __builtin_memset(state.block + p + 1, 0, 63 - p);
        md5_transform(state, state.block);
        __builtin_memset(state.block, 0, 56);
    }
    store_le32(state.block + 56, state.count_lo);
    store_le32(state.block + 60, state.count_hi);
    md5_transform(state, state.block);

    for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, state.chain[i]);
    wipe_block(state);
}

void md5_oneshot(const std::uint8_t* data, std::uint32_t length, std::uint8_t digest[md5_size]) {
    md5_state state;
    md5_run(state, data, length, digest);
}

}  // namespace fx
