#include "host/processor/stand_in_processor.hpp"

#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#include <asm/prctl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#endif

namespace standin {

namespace {

// "fxhost check": twelve letters that name no vendor the rule knows.
constexpr std::uint32_t stand_in_vendor[3] = {0x6F687866, 0x63207473, 0x6B636568};

}  // namespace

fx::cpu_flags stand_in_for(fx::md5_engine e, const fx::cpu_flags& real) {
    fx::cpu_flags f = real;
    if (e == fx::md5_engine::avx512vl) {
        const fx::measured_processor& p = fx::avx512vl_measured_faster[0];
        for (const auto& v : fx::known_vendors)
            if (v.vendor == p.vendor) std::memcpy(f.vendor, v.words, sizeof f.vendor);
        f.leaf1_eax = fx::cpu_signature(p.family, p.model) | (real.leaf1_eax & 0xF);
    } else {
        std::memcpy(f.vendor, stand_in_vendor, sizeof f.vendor);
    }
    return f;
}

#if defined(_WIN32)

std::string cpuid_faulting_missing() {
    return "cpuid cannot be made to fault on Windows, nor under Wine";
}

std::string answer_cpuid_as(const fx::cpu_flags&) { return cpuid_faulting_missing(); }

void answer_cpuid_natively() {}

#else

namespace {

// The answers, taken before cpuid faults: what the handler has, since it
// cannot run cpuid itself. Fixed storage: the handler may not allocate.
struct cpuid_answer {
    std::uint32_t leaf, subleaf;
    fx::detail::cpuid_words words;
};
constexpr std::size_t answer_capacity = 320;
constinit cpuid_answer answers[answer_capacity] = {};
constinit std::size_t answer_count = 0;
struct sigaction previous_segv {};

constinit bool answering = false;

// The leaves whose answer depends on ecx; every other leaf ignores it, and a
// caller may leave anything there.
constexpr std::uint32_t leaves_with_subleaves[] = {0x4,  0x7,  0xB,        0xD,       0xF,  0x10,
                                                   0x12, 0x14, 0x17,       0x18,      0x1D, 0x1F,
                                                   0x20, 0x23, 0x8000001D, 0x80000020};

constexpr bool has_subleaves(std::uint32_t leaf) {
    for (const std::uint32_t l : leaves_with_subleaves)
        if (l == leaf) return true;
    return false;
}

void take_answer(std::uint32_t leaf, std::uint32_t subleaf) {
    if (answer_count < answer_capacity)
        answers[answer_count++] = {leaf, subleaf, fx::detail::cpuid(leaf, subleaf)};
}

// Every basic and extended leaf, those with subleaves at subleaves 0 to 3;
// another leaf or subleaf answers zeros, as a leaf beyond the maximum does
// on most processors.
void take_answers() {
    answer_count = 0;
    const auto take = [](std::uint32_t leaf) {
        for (std::uint32_t sub = 0; sub < (has_subleaves(leaf) ? 4u : 1u); ++sub)
            take_answer(leaf, sub);
    };
    const std::uint32_t max_basic = fx::detail::cpuid(0, 0).eax;
    for (std::uint32_t leaf = 0; leaf <= max_basic && leaf < 0x40; ++leaf) take(leaf);
    const std::uint32_t max_extended = fx::detail::cpuid(0x80000000, 0).eax;
    for (std::uint32_t leaf = 0x80000000; leaf <= max_extended && leaf < 0x80000040; ++leaf)
        take(leaf);
}

// The stand-in's identity over the real answers: the words the rule reads.
void stand_in(const fx::cpu_flags& as) {
    for (std::size_t k = 0; k < answer_count; ++k) {
        cpuid_answer& a = answers[k];
        if (a.leaf == 0) {
            a.words.ebx = as.vendor[0];
            a.words.edx = as.vendor[1];
            a.words.ecx = as.vendor[2];
        } else if (a.leaf == 1) {
            a.words.eax = as.leaf1_eax;
            a.words.ecx = as.leaf1_ecx;
        } else if (a.leaf == 7 && a.subleaf == 0) {
            a.words.ebx = as.leaf7_ebx;
        }
    }
}

fx::detail::cpuid_words answer_for(std::uint32_t leaf, std::uint32_t subleaf) {
    if (!has_subleaves(leaf)) subleaf = 0;
    for (std::size_t k = 0; k < answer_count; ++k)
        if (answers[k].leaf == leaf && answers[k].subleaf == subleaf) return answers[k].words;
    return {};
}

// A faulting cpuid raises SIGSEGV from the kernel itself, at the
// instruction (0F A2). It is answered and stepped over; any other fault is
// handed back to what handled it before, and happens again at once.
void on_segv(int, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    greg_t* r = uc->uc_mcontext.gregs;
    const auto* ip = reinterpret_cast<const unsigned char*>(r[REG_RIP]);
    if (info->si_code == SI_KERNEL && ip[0] == 0x0F && ip[1] == 0xA2) {
        const fx::detail::cpuid_words w = answer_for(static_cast<std::uint32_t>(r[REG_RAX]),
                                                     static_cast<std::uint32_t>(r[REG_RCX]));
        r[REG_RAX] = w.eax;
        r[REG_RBX] = w.ebx;
        r[REG_RCX] = w.ecx;
        r[REG_RDX] = w.edx;
        r[REG_RIP] += 2;
        return;
    }
    sigaction(SIGSEGV, &previous_segv, nullptr);
}

long set_cpuid(int enabled) { return syscall(SYS_arch_prctl, ARCH_SET_CPUID, enabled); }

}  // namespace

std::string cpuid_faulting_missing() {
    // Turning cpuid on, which it is, changes nothing where the kernel offers
    // faulting, and fails where it does not.
    if (set_cpuid(1) == 0) return {};
    return std::string("this kernel or processor cannot make cpuid fault (") +
           std::strerror(errno) + ")";
}

std::string answer_cpuid_as(const fx::cpu_flags& as) {
    // Once only until answered natively again: the table is read while
    // taken, and the handler before would be lost.
    if (answering) return "cpuid is already answered as a stand-in processor";
    if (std::string why = cpuid_faulting_missing(); !why.empty()) return why;
    take_answers();
    stand_in(as);
    struct sigaction sa {};
    sa.sa_sigaction = on_segv;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGSEGV, &sa, &previous_segv) != 0) return "cannot catch SIGSEGV";
    if (set_cpuid(0) != 0) {
        const int e = errno;
        sigaction(SIGSEGV, &previous_segv, nullptr);
        return std::string("cannot make cpuid fault: ") + std::strerror(e);
    }
    answering = true;
    return {};
}

void answer_cpuid_natively() {
    if (!answering) return;
    if (set_cpuid(1) == 0) sigaction(SIGSEGV, &previous_segv, nullptr);
    answering = false;
}

#endif

std::string answer_cpuid_for(fx::md5_engine e) {
    if (std::string why = answer_cpuid_as(stand_in_for(e, fx::read_cpu_flags())); !why.empty())
        return why;
    if (fx::md5_engine_for(fx::read_cpu_flags()) == e) return {};
    answer_cpuid_natively();
    return std::string("cpuid is not answered as one that gets the ") + fx::md5_engine_name(e) +
           " engine";
}

}  // namespace standin
