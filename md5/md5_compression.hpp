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

// The 16-, 32- or 64-bit word v with its bytes in little-endian order:
// v itself on a little-endian processor, v reversed on a big-endian one.
template <class T>
[[gnu::always_inline]] inline T byte_order_le(T v) {
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
        if constexpr (sizeof(T) == 2)
            return __builtin_bswap16(v);
        else if constexpr (sizeof(T) == 4)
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

// The 64 steps, written as one assembly block so that GCC (the shared
// objects) and clang (the DLLs) run the same instructions in the same order:
// left to themselves, each orders the step chain its own way, and clang's
// order costs a few percent on some processors.
//
// The order is for the chain through b, the value the previous step has only
// just produced. The constant and the message word go into a first, while b
// is still being computed (an add of an immediate and an add from memory
// take fewer issue slots beside the chain than a three-operand lea); then
// everything of the round function that depends on c and d alone; b enters
// last, so that after it come only the round function's last operation or
// two, an add, a rotate and an add. Rounds 2 and 3 take four cycles a step
// on that chain, rounds 1 and 4 five: 4.5 cycles a byte.
//
// md5_step X, a, b, c, d, k, w, s: a step of round function X on a to d,
// with constant k, message word w and rotation s; md5_X leaves the round
// function's last term in t. Each step updates the value after the one it
// read last, so the roles rotate by one place from step to step. In round 2,
// G = (b & d) | (c & ~d) is added as two terms, which never share a set bit,
// so that b's term comes last. The constants are step_constant's, written
// out as immediates.
[[gnu::always_inline]] inline void compress(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                                            std::uint32_t& d, const std::uint8_t* block) {
    std::uint32_t aa = a, bb = b, cc = c, dd = d, t;
    asm(R"(
    .macro md5_f a, b, c, d
    movl \c, %[t]
    xorl \d, %[t]
    andl \b, %[t]
    xorl \d, %[t]
    .endm
    .macro md5_g a, b, c, d
    movl \d, %[t]
    notl %[t]
    andl \c, %[t]
    addl %[t], \a
    movl \d, %[t]
    andl \b, %[t]
    .endm
    .macro md5_h a, b, c, d
    movl \c, %[t]
    xorl \d, %[t]
    xorl \b, %[t]
    .endm
    .macro md5_i a, b, c, d
    movl \d, %[t]
    notl %[t]
    orl \b, %[t]
    xorl \c, %[t]
    .endm
    .macro md5_step f, a, b, c, d, k, w, s
    addl $\k, \a
    addl 4*\w(%[p]), \a
    \f \a, \b, \c, \d
    addl %[t], \a
    roll $\s, \a
    addl \b, \a
    .endm
    # Round 1
    md5_step md5_f, %[a], %[b], %[c], %[d], 0xD76AA478,  0,  7
    md5_step md5_f, %[d], %[a], %[b], %[c], 0xE8C7B756,  1, 12
    md5_step md5_f, %[c], %[d], %[a], %[b], 0x242070DB,  2, 17
    md5_step md5_f, %[b], %[c], %[d], %[a], 0xC1BDCEEE,  3, 22
    md5_step md5_f, %[a], %[b], %[c], %[d], 0xF57C0FAF,  4,  7
    md5_step md5_f, %[d], %[a], %[b], %[c], 0x4787C62A,  5, 12
    md5_step md5_f, %[c], %[d], %[a], %[b], 0xA8304613,  6, 17
    md5_step md5_f, %[b], %[c], %[d], %[a], 0xFD469501,  7, 22
    md5_step md5_f, %[a], %[b], %[c], %[d], 0x698098D8,  8,  7
    md5_step md5_f, %[d], %[a], %[b], %[c], 0x8B44F7AF,  9, 12
    md5_step md5_f, %[c], %[d], %[a], %[b], 0xFFFF5BB1, 10, 17
    md5_step md5_f, %[b], %[c], %[d], %[a], 0x895CD7BE, 11, 22
    md5_step md5_f, %[a], %[b], %[c], %[d], 0x6B901122, 12,  7
    md5_step md5_f, %[d], %[a], %[b], %[c], 0xFD987193, 13, 12
    md5_step md5_f, %[c], %[d], %[a], %[b], 0xA679438E, 14, 17
    md5_step md5_f, %[b], %[c], %[d], %[a], 0x49B40821, 15, 22
    # Round 2
    md5_step md5_g, %[a], %[b], %[c], %[d], 0xF61E2562,  1,  5
    md5_step md5_g, %[d], %[a], %[b], %[c], 0xC040B340,  6,  9
    md5_step md5_g, %[c], %[d], %[a], %[b], 0x265E5A51, 11, 14
    md5_step md5_g, %[b], %[c], %[d], %[a], 0xE9B6C7AA,  0, 20
    md5_step md5_g, %[a], %[b], %[c], %[d], 0xD62F105D,  5,  5
    md5_step md5_g, %[d], %[a], %[b], %[c], 0x02441453, 10,  9
    md5_step md5_g, %[c], %[d], %[a], %[b], 0xD8A1E681, 15, 14
    md5_step md5_g, %[b], %[c], %[d], %[a], 0xE7D3FBC8,  4, 20
    md5_step md5_g, %[a], %[b], %[c], %[d], 0x21E1CDE6,  9,  5
    md5_step md5_g, %[d], %[a], %[b], %[c], 0xC33707D6, 14,  9
    md5_step md5_g, %[c], %[d], %[a], %[b], 0xF4D50D87,  3, 14
    md5_step md5_g, %[b], %[c], %[d], %[a], 0x455A14ED,  8, 20
    md5_step md5_g, %[a], %[b], %[c], %[d], 0xA9E3E905, 13,  5
    md5_step md5_g, %[d], %[a], %[b], %[c], 0xFCEFA3F8,  2,  9
    md5_step md5_g, %[c], %[d], %[a], %[b], 0x676F02D9,  7, 14
    md5_step md5_g, %[b], %[c], %[d], %[a], 0x8D2A4C8A, 12, 20
    # Round 3
    md5_step md5_h, %[a], %[b], %[c], %[d], 0xFFFA3942,  5,  4
    md5_step md5_h, %[d], %[a], %[b], %[c], 0x8771F681,  8, 11
    md5_step md5_h, %[c], %[d], %[a], %[b], 0x6D9D6122, 11, 16
    md5_step md5_h, %[b], %[c], %[d], %[a], 0xFDE5380C, 14, 23
    md5_step md5_h, %[a], %[b], %[c], %[d], 0xA4BEEA44,  1,  4
    md5_step md5_h, %[d], %[a], %[b], %[c], 0x4BDECFA9,  4, 11
    md5_step md5_h, %[c], %[d], %[a], %[b], 0xF6BB4B60,  7, 16
    md5_step md5_h, %[b], %[c], %[d], %[a], 0xBEBFBC70, 10, 23
    md5_step md5_h, %[a], %[b], %[c], %[d], 0x289B7EC6, 13,  4
    md5_step md5_h, %[d], %[a], %[b], %[c], 0xEAA127FA,  0, 11
    md5_step md5_h, %[c], %[d], %[a], %[b], 0xD4EF3085,  3, 16
    md5_step md5_h, %[b], %[c], %[d], %[a], 0x04881D05,  6, 23
    md5_step md5_h, %[a], %[b], %[c], %[d], 0xD9D4D039,  9,  4
    md5_step md5_h, %[d], %[a], %[b], %[c], 0xE6DB99E5, 12, 11
    md5_step md5_h, %[c], %[d], %[a], %[b], 0x1FA27CF8, 15, 16
    md5_step md5_h, %[b], %[c], %[d], %[a], 0xC4AC5665,  2, 23
    # Round 4
    md5_step md5_i, %[a], %[b], %[c], %[d], 0xF4292244,  0,  6
    md5_step md5_i, %[d], %[a], %[b], %[c], 0x432AFF97,  7, 10
    md5_step md5_i, %[c], %[d], %[a], %[b], 0xAB9423A7, 14, 15
    md5_step md5_i, %[b], %[c], %[d], %[a], 0xFC93A039,  5, 21
    md5_step md5_i, %[a], %[b], %[c], %[d], 0x655B59C3, 12,  6
    md5_step md5_i, %[d], %[a], %[b], %[c], 0x8F0CCC92,  3, 10
    md5_step md5_i, %[c], %[d], %[a], %[b], 0xFFEFF47D, 10, 15
    md5_step md5_i, %[b], %[c], %[d], %[a], 0x85845DD1,  1, 21
    md5_step md5_i, %[a], %[b], %[c], %[d], 0x6FA87E4F,  8,  6
    md5_step md5_i, %[d], %[a], %[b], %[c], 0xFE2CE6E0, 15, 10
    md5_step md5_i, %[c], %[d], %[a], %[b], 0xA3014314,  6, 15
    md5_step md5_i, %[b], %[c], %[d], %[a], 0x4E0811A1, 13, 21
    md5_step md5_i, %[a], %[b], %[c], %[d], 0xF7537E82,  4,  6
    md5_step md5_i, %[d], %[a], %[b], %[c], 0xBD3AF235, 11, 10
    md5_step md5_i, %[c], %[d], %[a], %[b], 0x2AD7D2BB,  2, 15
    md5_step md5_i, %[b], %[c], %[d], %[a], 0xEB86D391,  9, 21
    .purgem md5_step
    .purgem md5_f
    .purgem md5_g
    .purgem md5_h
    .purgem md5_i
    )"
        : [a] "+r"(aa), [b] "+r"(bb), [c] "+r"(cc), [d] "+r"(dd), [t] "=&r"(t)
        : [p] "r"(block), "m"(*reinterpret_cast<const std::uint8_t(*)[64]>(block))
        : "cc");
    a += aa;
    b += bb;
    c += cc;
    d += dd;
}

}  // namespace fx::md5_compression
