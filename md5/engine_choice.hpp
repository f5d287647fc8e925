// Which MD5 engine runs: the scalar one, or the AVX-512VL one where the
// processor has it and the operating system saves its registers.
//
// The choice is made once, when mcn_main binds the library, and kept in the
// module state; until then every call gets the scalar engine. No digest reads
// the processor's flags: in a virtual machine cpuid traps to the hypervisor
// and costs microseconds, more than a short digest.
//
// Header-only apart from the module state, so that fxhost names the engine a
// processor gets by the very rule the library applies.
#pragma once

#include <cstdint>

namespace fx {

enum class md5_engine : std::uint8_t { scalar, avx512vl };

// What the rule reads from the processor.
struct cpu_flags {
    std::uint32_t max_leaf = 0;   // cpuid leaf 0, eax
    std::uint32_t leaf1_ecx = 0;  // cpuid leaf 1, ecx
    std::uint32_t leaf7_ebx = 0;  // cpuid leaf 7 subleaf 0, ebx (0 when max_leaf < 7)
    std::uint64_t xcr0 = 0;       // xgetbv(0) (0 when the OS has not enabled xsave)
};

namespace cpu_bit {
inline constexpr std::uint32_t osxsave = 1u << 27;   // leaf 1 ecx
inline constexpr std::uint32_t avx512f = 1u << 16;   // leaf 7 ebx
inline constexpr std::uint32_t avx512vl = 1u << 31;  // leaf 7 ebx
// XCR0: the OS saves SSE, the upper halves of ymm, the opmask registers, the
// upper halves of zmm0-15 and zmm16-31 whole.
inline constexpr std::uint64_t avx512_state = 0xE6;
}  // namespace cpu_bit

constexpr md5_engine md5_engine_for(const cpu_flags& f) {
    const bool os_saves = (f.leaf1_ecx & cpu_bit::osxsave) != 0 &&
                          (f.xcr0 & cpu_bit::avx512_state) == cpu_bit::avx512_state;
    const std::uint32_t wanted = cpu_bit::avx512f | cpu_bit::avx512vl;
    const bool has = f.max_leaf >= 7 && (f.leaf7_ebx & wanted) == wanted;
    return os_saves && has ? md5_engine::avx512vl : md5_engine::scalar;
}

constexpr const char* md5_engine_name(md5_engine e) {
    return e == md5_engine::avx512vl ? "AVX-512VL" : "scalar";
}

namespace detail {
struct cpuid_words {
    std::uint32_t eax, ebx, ecx, edx;
};
inline cpuid_words cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    cpuid_words w;
    asm volatile("cpuid"
                 : "=a"(w.eax), "=b"(w.ebx), "=c"(w.ecx), "=d"(w.edx)
                 : "a"(leaf), "c"(subleaf));
    return w;
}
}  // namespace detail

// Runs cpuid (and xgetbv, which faults unless the OS has enabled xsave).
inline cpu_flags read_cpu_flags() {
    cpu_flags f;
    f.max_leaf = detail::cpuid(0, 0).eax;
    if (f.max_leaf >= 1) f.leaf1_ecx = detail::cpuid(1, 0).ecx;
    if (f.max_leaf >= 7) f.leaf7_ebx = detail::cpuid(7, 0).ebx;
    if ((f.leaf1_ecx & cpu_bit::osxsave) != 0) {
        std::uint32_t lo, hi;
        asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        f.xcr0 = std::uint64_t{hi} << 32 | lo;
    }
    return f;
}

namespace detail {
// Module state beside the frame's two pointers: written by mcn_main, read by
// every digest. Accessed atomically (plain moves on x86-64) because a host
// may bind again while other threads digest; it writes the same value.
// Kept as its underlying byte: clang's atomic builtins take no enumeration.
extern std::uint8_t bound_engine;
}  // namespace detail

// The module state's engine: scalar until bound. Inline, so that a short
// digest reads it without a call of its own.
inline md5_engine md5_bound_engine() {
    return static_cast<md5_engine>(__atomic_load_n(&detail::bound_engine, __ATOMIC_RELAXED));
}

// Reads the processor's flags and records the engine; mcn_main's part for
// fxhsum, run at every bind and nowhere else.
void md5_bind_engine();

}  // namespace fx
