// The AVX-512VL compression of MD5: one message, one block after another.
//
// MD5 is one chain of dependent steps, so a single message gains nothing from
// vector width; what AVX-512VL brings is shorter steps. vpternlogd computes
// any of the four round functions in one instruction and vprold rotates in
// one, so a step's critical path is four instructions in every round: the
// round function of b, c and d, its add, the rotate, the add of b. That is 4
// cycles a step where each takes one cycle (Intel's server cores), against
// the scalar engine's 4.5; on a core where they take two (AMD family 26) it
// is 8, and the scalar engine is faster: which processors run this engine is
// md5/engine_choice.hpp's list. The message word and the constant are added
// to a in the three steps before b is known, straight from memory with a
// broadcast (each reads its own 4 bytes, never past the block). Every value
// sits in all four lanes of an xmm register; only lane 0 is read back.
//
// Written as one assembly block so that the order of the adds is the one
// above: a compiler left to it reassociates a + (m + k) + F into
// (a + F) + (m + k), which puts an add back on the path and costs a cycle
// a step.
//
// Registers: xmm16 to xmm24 only. The Windows x64 convention makes xmm6 to
// xmm15 callee-saved but xmm16 to xmm31 volatile, so nothing has to be saved
// on either target. And no vzeroupper is needed: the SSE/AVX transition
// penalty concerns the upper halves of ymm0-15, which this code never
// writes; 128-bit EVEX instructions clear the upper bits of the zmm16-31
// they write, and no legacy SSE instruction can reach those registers.
//
// The target attribute is on this one function, so that the rest of the
// library stays baseline x86-64; the caller decides, from the module state,
// whether it runs.
#include "md5/md5_avx512.hpp"

#include <cstdint>

#include "md5/md5_compression.hpp"

namespace fx {

[[gnu::target("avx512f,avx512vl"), gnu::noinline]] void md5_blocks_avx512(
    std::uint32_t chain[4], const std::uint8_t* blocks, std::uint32_t count,
    const std::uint8_t* last) {
    // md5_step f, a, b, c, d, i, w, s: step i on the registers a to d, with
    // message word w, rotation s and round function f, the vpternlogd table
    // indexed by b, c and d as its high, middle and low bit.
    // xmm20 holds a copy of b, which vpternlogd overwrites with the round
    // function: b, the newest value, is its first source, the one with the
    // shortest latency on cores where the sources differ (AMD family 26: 2
    // cycles, against 3 through the others). The copy is not a move on the
    // path from one step to the next: each step's last add is made twice,
    // once into the chain's register and once into xmm20.
    // xmm21-24 hold the chain at the block's start.
    // n counts the blocks still to come, the last one at `last`; one call
    // takes a whole message that fits its count, so the chain goes through
    // memory once.
    asm volatile(R"(
    .macro md5_step f, a, b, c, d, i, w, s
    vpaddd 4*\i(%[k])%{1to4%}, %%xmm\a, %%xmm\a
    vpaddd 4*\w(%[p])%{1to4%}, %%xmm\a, %%xmm\a
    vpternlogd $\f, %%xmm\d, %%xmm\c, %%xmm20
    vpaddd %%xmm20, %%xmm\a, %%xmm\a
    vprold $\s, %%xmm\a, %%xmm\a
    vpaddd %%xmm\b, %%xmm\a, %%xmm20
    vpaddd %%xmm\b, %%xmm\a, %%xmm\a
    .endm
    vpbroadcastd 0(%[chain]), %%xmm16
    vpbroadcastd 4(%[chain]), %%xmm17
    vpbroadcastd 8(%[chain]), %%xmm18
    vpbroadcastd 12(%[chain]), %%xmm19
    inc %[n]
1:
    cmp $1, %[n]
    cmove %[last], %[p]
    vmovdqa32 %%xmm16, %%xmm21
    vmovdqa32 %%xmm17, %%xmm22
    vmovdqa32 %%xmm18, %%xmm23
    vmovdqa32 %%xmm19, %%xmm24
    vmovdqa32 %%xmm17, %%xmm20
    # Round 1, F = (b & c) | (~b & d): table 0xCA
    md5_step 0xCA, 16, 17, 18, 19,  0,  0,  7
    md5_step 0xCA, 19, 16, 17, 18,  1,  1, 12
    md5_step 0xCA, 18, 19, 16, 17,  2,  2, 17
    md5_step 0xCA, 17, 18, 19, 16,  3,  3, 22
    md5_step 0xCA, 16, 17, 18, 19,  4,  4,  7
    md5_step 0xCA, 19, 16, 17, 18,  5,  5, 12
    md5_step 0xCA, 18, 19, 16, 17,  6,  6, 17
    md5_step 0xCA, 17, 18, 19, 16,  7,  7, 22
    md5_step 0xCA, 16, 17, 18, 19,  8,  8,  7
    md5_step 0xCA, 19, 16, 17, 18,  9,  9, 12
    md5_step 0xCA, 18, 19, 16, 17, 10, 10, 17
    md5_step 0xCA, 17, 18, 19, 16, 11, 11, 22
    md5_step 0xCA, 16, 17, 18, 19, 12, 12,  7
    md5_step 0xCA, 19, 16, 17, 18, 13, 13, 12
    md5_step 0xCA, 18, 19, 16, 17, 14, 14, 17
    md5_step 0xCA, 17, 18, 19, 16, 15, 15, 22
    # Round 2, G = (b & d) | (c & ~d): table 0xE4
    md5_step 0xE4, 16, 17, 18, 19, 16,  1,  5
    md5_step 0xE4, 19, 16, 17, 18, 17,  6,  9
    md5_step 0xE4, 18, 19, 16, 17, 18, 11, 14
    md5_step 0xE4, 17, 18, 19, 16, 19,  0, 20
    md5_step 0xE4, 16, 17, 18, 19, 20,  5,  5
    md5_step 0xE4, 19, 16, 17, 18, 21, 10,  9
    md5_step 0xE4, 18, 19, 16, 17, 22, 15, 14
    md5_step 0xE4, 17, 18, 19, 16, 23,  4, 20
    md5_step 0xE4, 16, 17, 18, 19, 24,  9,  5
    md5_step 0xE4, 19, 16, 17, 18, 25, 14,  9
    md5_step 0xE4, 18, 19, 16, 17, 26,  3, 14
    md5_step 0xE4, 17, 18, 19, 16, 27,  8, 20
    md5_step 0xE4, 16, 17, 18, 19, 28, 13,  5
    md5_step 0xE4, 19, 16, 17, 18, 29,  2,  9
    md5_step 0xE4, 18, 19, 16, 17, 30,  7, 14
    md5_step 0xE4, 17, 18, 19, 16, 31, 12, 20
    # Round 3, H = b ^ c ^ d: table 0x96
    md5_step 0x96, 16, 17, 18, 19, 32,  5,  4
    md5_step 0x96, 19, 16, 17, 18, 33,  8, 11
    md5_step 0x96, 18, 19, 16, 17, 34, 11, 16
    md5_step 0x96, 17, 18, 19, 16, 35, 14, 23
    md5_step 0x96, 16, 17, 18, 19, 36,  1,  4
    md5_step 0x96, 19, 16, 17, 18, 37,  4, 11
    md5_step 0x96, 18, 19, 16, 17, 38,  7, 16
    md5_step 0x96, 17, 18, 19, 16, 39, 10, 23
    md5_step 0x96, 16, 17, 18, 19, 40, 13,  4
    md5_step 0x96, 19, 16, 17, 18, 41,  0, 11
    md5_step 0x96, 18, 19, 16, 17, 42,  3, 16
    md5_step 0x96, 17, 18, 19, 16, 43,  6, 23
    md5_step 0x96, 16, 17, 18, 19, 44,  9,  4
    md5_step 0x96, 19, 16, 17, 18, 45, 12, 11
    md5_step 0x96, 18, 19, 16, 17, 46, 15, 16
    md5_step 0x96, 17, 18, 19, 16, 47,  2, 23
    # Round 4, I = c ^ (b | ~d): table 0x39
    md5_step 0x39, 16, 17, 18, 19, 48,  0,  6
    md5_step 0x39, 19, 16, 17, 18, 49,  7, 10
    md5_step 0x39, 18, 19, 16, 17, 50, 14, 15
    md5_step 0x39, 17, 18, 19, 16, 51,  5, 21
    md5_step 0x39, 16, 17, 18, 19, 52, 12,  6
    md5_step 0x39, 19, 16, 17, 18, 53,  3, 10
    md5_step 0x39, 18, 19, 16, 17, 54, 10, 15
    md5_step 0x39, 17, 18, 19, 16, 55,  1, 21
    md5_step 0x39, 16, 17, 18, 19, 56,  8,  6
    md5_step 0x39, 19, 16, 17, 18, 57, 15, 10
    md5_step 0x39, 18, 19, 16, 17, 58,  6, 15
    md5_step 0x39, 17, 18, 19, 16, 59, 13, 21
    md5_step 0x39, 16, 17, 18, 19, 60,  4,  6
    md5_step 0x39, 19, 16, 17, 18, 61, 11, 10
    md5_step 0x39, 18, 19, 16, 17, 62,  2, 15
    md5_step 0x39, 17, 18, 19, 16, 63,  9, 21
    vpaddd %%xmm21, %%xmm16, %%xmm16
    vpaddd %%xmm22, %%xmm17, %%xmm17
    vpaddd %%xmm23, %%xmm18, %%xmm18
    vpaddd %%xmm24, %%xmm19, %%xmm19
    add $64, %[p]
    dec %[n]
    jnz 1b
    vmovd %%xmm16, 0(%[chain])
    vmovd %%xmm17, 4(%[chain])
    vmovd %%xmm18, 8(%[chain])
    vmovd %%xmm19, 12(%[chain])
    .purgem md5_step
    )"
                 : [p] "+r"(blocks), [n] "+r"(count)
                 : [chain] "r"(chain), [k] "r"(md5_compression::step_constant), [last] "r"(last)
                 : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24",
                   "cc", "memory");
}

}  // namespace fx
