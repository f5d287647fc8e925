// The MD5 compression function (RFC 1321) on four register values, shared
// by the engine (md5.cpp) and the test build's md5_transform
// (md5_transform.cpp), which the libraries do not carry.
#pragma once

#include <cstdint>

namespace fx::md5_compression {

inline constexpr std::uint32_t initial_chain[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// The additive constants of the 64 steps.
inline constexpr std::uint32_t step_constant[64] = {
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
inline constexpr int step_rotation[4][4] = {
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

// T (a 32- or 64-bit word) in little-endian byte order at p.
template <class T>
[[gnu::always_inline]] inline T byte_order_le(T v) {
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
        if constexpr (sizeof(T) == 4)
            return __builtin_bswap32(v);
        else
            return __builtin_bswap64(v);
    }
    return v;
}

template <class T>
[[gnu::always_inline]] inline T load_le(const std::uint8_t* p) {
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return byte_order_le(v);
}

template <class T>
[[gnu::always_inline]] inline void store_le(std::uint8_t* p, T v) {
    v = byte_order_le(v);
    __builtin_memcpy(p, &v, sizeof v);
}

[[gnu::always_inline]] inline std::uint32_t rotl(std::uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

// One step. The round functions are written so that b, the value the
// previous step has only just produced, enters last: everything that depends
// on c and d alone can start while b is still being computed, and the chain
// through b is the round function's last operation or two, an add, a rotate
// and an add. For the same reason the message word and the constant go into
// a before the round function does.
template <int I>
[[gnu::always_inline]] inline void step(std::uint32_t& a, std::uint32_t b, std::uint32_t c,
                                        std::uint32_t d, const std::uint8_t* block) {
    constexpr int round = I / 16;
    // The constant goes in first and the message word after it, each fenced
    // off: left free, compilers form a + word + constant with a load and a
    // three-operand lea, or reassociate the constant after the round function.
    // An add of an immediate and an add from memory take fewer issue slots
    // beside the chain through b.
    a += step_constant[I];
    asm("" : "+r"(a));
    a += load_le<std::uint32_t>(block + 4 * step_word(I));
    asm("" : "+r"(a));
    if constexpr (round == 0) {
        a += ((c ^ d) & b) ^ d;
    } else if constexpr (round == 1) {
        // Seen whole, the two terms are a bit select, which a compiler may
        // rewrite as ((b ^ c) & d) ^ c, putting b first; adding them apart
        // keeps b's term last. They never share a set bit, so adding them
        // is or-ing them.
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

}  // namespace fx::md5_compression
