// Which MD5 engine runs: the scalar one, or the AVX-512VL one on a processor
// where it was measured faster.
//
// Having AVX-512VL is not enough. MD5 is one chain of dependent steps, so
// the engine is only as fast as the latency of its vector instructions, and
// that differs by core: where vpaddd, vprold and vpternlogd take one cycle
// (Intel's server cores) a step costs 4 cycles against the scalar 4.5; where
// they take two (AMD family 26) a step costs 8 or more, half the scalar
// speed. Feature bits say nothing of latency, so the engine runs only on the
// processors listed below, each measured; everything else, an unknown
// processor included, gets the scalar engine, which is at its floor
// everywhere.
//
// The choice is made once, when mcn_main binds the library, and kept in the
// module state; until then every call gets the scalar engine. No digest reads
// the processor's identity: in a virtual machine cpuid traps to the
// hypervisor and costs microseconds, more than a short digest.
//
// Header-only apart from the module state, so that fxhost names the engine a
// processor gets, and why, by the very rule the library applies.
#pragma once

#include <cstdint>

namespace fx {

enum class md5_engine : std::uint8_t { scalar, avx512vl };

// What the rule reads from the processor.
struct cpu_flags {
    std::uint32_t max_leaf = 0;    // cpuid leaf 0, eax
    std::uint32_t vendor[3] = {};  // cpuid leaf 0, ebx, edx and ecx: the vendor's 12 letters
    std::uint32_t leaf1_eax = 0;   // cpuid leaf 1, eax: family, model and stepping
    std::uint32_t leaf1_ecx = 0;   // cpuid leaf 1, ecx
    std::uint32_t leaf7_ebx = 0;   // cpuid leaf 7 subleaf 0, ebx (0 when max_leaf < 7)
    std::uint64_t xcr0 = 0;        // xgetbv(0) (0 when the OS has not enabled xsave)
};

namespace cpu_bit {
inline constexpr std::uint32_t osxsave = 1u << 27;   // leaf 1 ecx
inline constexpr std::uint32_t avx512f = 1u << 16;   // leaf 7 ebx
inline constexpr std::uint32_t avx512vl = 1u << 31;  // leaf 7 ebx
// XCR0: the OS saves SSE, the upper halves of ymm, the opmask registers, the
// upper halves of zmm0-15 and zmm16-31 whole.
inline constexpr std::uint64_t avx512_state = 0xE6;
}  // namespace cpu_bit

enum class cpu_vendor : std::uint8_t { unknown, intel, amd };

// The vendor's letters as cpuid leaf 0 gives them, in ebx, edx, ecx order.
struct vendor_words {
    cpu_vendor vendor;
    std::uint32_t words[3];
};
inline constexpr vendor_words known_vendors[] = {
    {cpu_vendor::intel, {0x756E6547, 0x49656E69, 0x6C65746E}},  // "GenuineIntel"
    {cpu_vendor::amd, {0x68747541, 0x69746E65, 0x444D4163}},    // "AuthenticAMD"
};

// A processor as the rule tells processors apart: vendor, family and model,
// decoded from leaf 1 as both vendors define it (the extended family counts
// only beyond family 15, the extended model only in families 6 and 15).
struct cpu_model {
    cpu_vendor vendor = cpu_vendor::unknown;
    std::uint32_t family = 0;
    std::uint32_t model = 0;
};

constexpr cpu_vendor cpu_vendor_of(const cpu_flags& f) {
    for (const auto& v : known_vendors)
        if (f.vendor[0] == v.words[0] && f.vendor[1] == v.words[1] && f.vendor[2] == v.words[2])
            return v.vendor;
    return cpu_vendor::unknown;
}

constexpr cpu_model cpu_model_of(const cpu_flags& f) {
    const std::uint32_t base_family = (f.leaf1_eax >> 8) & 0xF;
    const std::uint32_t base_model = (f.leaf1_eax >> 4) & 0xF;
    cpu_model m;
    m.vendor = cpu_vendor_of(f);
    m.family = base_family == 0xF ? base_family + ((f.leaf1_eax >> 20) & 0xFF) : base_family;
    m.model = base_family == 0x6 || base_family == 0xF
                  ? (((f.leaf1_eax >> 16) & 0xF) << 4) | base_model
                  : base_model;
    return m;
}

// The leaf 1 eax that decodes to family and model (stepping 0): the inverse
// of cpu_model_of, for tests and for fxhost check's stand-in processors.
constexpr std::uint32_t cpu_signature(std::uint32_t family, std::uint32_t model) {
    const std::uint32_t base_family = family > 0xF ? 0xF : family;
    const std::uint32_t ext_family = family > 0xF ? family - 0xF : 0;
    const bool extended_model = base_family == 0x6 || base_family == 0xF;
    const std::uint32_t ext_model = extended_model ? (model >> 4) & 0xF : 0;
    return ext_family << 20 | ext_model << 16 | base_family << 8 | (model & 0xF) << 4;
}

// The processors on which the AVX-512VL engine was measured faster than the
// scalar one, each with the figures that put it there: fxbench's
// ratio/MD5_engine_avx512vl/add_chain_4.5cpb and ratio/MD5_engine/
// add_chain_4.5cpb, 1 MiB against a chain of register adds of 4.5 cycles a
// byte (below 1 is faster than the scalar floor). A processor joins only
// with its own figures.
struct measured_processor {
    cpu_vendor vendor;
    std::uint32_t family;
    std::uint32_t model;
};
inline constexpr measured_processor avx512vl_measured_faster[] = {
    // Intel Xeon, Sapphire Rapids (family 6 model 143): AVX-512VL 0.892,
    // scalar 1.008.
    {cpu_vendor::intel, 6, 0x8F},
};

// Why the rule chose as it did; fxhost turns it into words
// (tools/fxhost/md5_engine.hpp).
enum class md5_reason : std::uint8_t {
    no_avx512vl,          // the processor lacks AVX-512F or AVX-512VL
    state_not_saved,      // the operating system does not save the AVX-512 state
    not_measured_faster,  // it can run the engine, but is not in the list
    measured_faster,      // it is in the list
};

struct md5_choice {
    md5_engine engine;
    md5_reason reason;
};

// Whether the processor can run the AVX-512VL engine at all: AVX-512F and VL,
// and the operating system saving the opmask and all of the zmm registers.
// runs when it can, else why not.
enum class avx512vl_support : std::uint8_t { runs, no_avx512vl, state_not_saved };

constexpr avx512vl_support avx512vl_support_of(const cpu_flags& f) {
    const std::uint32_t wanted = cpu_bit::avx512f | cpu_bit::avx512vl;
    if (f.max_leaf < 7 || (f.leaf7_ebx & wanted) != wanted) return avx512vl_support::no_avx512vl;
    if ((f.leaf1_ecx & cpu_bit::osxsave) == 0 ||
        (f.xcr0 & cpu_bit::avx512_state) != cpu_bit::avx512_state)
        return avx512vl_support::state_not_saved;
    return avx512vl_support::runs;
}

constexpr bool md5_engine_runs(md5_engine e, const cpu_flags& f) {
    return e == md5_engine::scalar || avx512vl_support_of(f) == avx512vl_support::runs;
}

constexpr bool avx512vl_measured_faster_on(const cpu_model& m) {
    for (const auto& p : avx512vl_measured_faster)
        if (p.vendor == m.vendor && p.family == m.family && p.model == m.model) return true;
    return false;
}

constexpr md5_choice md5_choose(const cpu_flags& f) {
    switch (avx512vl_support_of(f)) {
        case avx512vl_support::no_avx512vl:
            return {md5_engine::scalar, md5_reason::no_avx512vl};
        case avx512vl_support::state_not_saved:
            return {md5_engine::scalar, md5_reason::state_not_saved};
        case avx512vl_support::runs:
            break;
    }
    if (!avx512vl_measured_faster_on(cpu_model_of(f)))
        return {md5_engine::scalar, md5_reason::not_measured_faster};
    return {md5_engine::avx512vl, md5_reason::measured_faster};
}

constexpr md5_engine md5_engine_for(const cpu_flags& f) { return md5_choose(f).engine; }

constexpr const char* md5_engine_name(md5_engine e) {
    return e == md5_engine::avx512vl ? "AVX-512VL" : "scalar";
}

inline constexpr md5_engine md5_engines[] = {md5_engine::scalar, md5_engine::avx512vl};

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
    const detail::cpuid_words leaf0 = detail::cpuid(0, 0);
    f.max_leaf = leaf0.eax;
    f.vendor[0] = leaf0.ebx;
    f.vendor[1] = leaf0.edx;
    f.vendor[2] = leaf0.ecx;
    if (f.max_leaf >= 1) {
        const detail::cpuid_words leaf1 = detail::cpuid(1, 0);
        f.leaf1_eax = leaf1.eax;
        f.leaf1_ecx = leaf1.ecx;
    }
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

// Reads the processor's identity and records the engine; mcn_main's part for
// fxhsum, run at every bind and nowhere else.
void md5_bind_engine();

}  // namespace fx
