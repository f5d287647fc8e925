// The stack protector's guard (Windows) and its failure routine (both).
#include "frame/stack_guard.hpp"

#include <cstdint>

#ifdef _WIN32
#include <cpuid.h>
#endif

namespace fx {

extern "C" {

// Reached from a guarded function whose canary no longer matches: its frame,
// return address included, can no longer be trusted, so nothing of it may
// run on. The library imports nothing, so the routine is its own.
// Windows: a fail-fast (int 0x29, code FAST_FAIL_STACK_COOKIE_CHECK_FAILURE
// in ecx), which no handler of the host can catch and carry on from: the
// system ends the process with STATUS_STACK_BUFFER_OVERRUN and reports it
// as a security failure. An illegal instruction, by contrast, is an
// ordinary exception that a vectored handler or __try in the host could
// resume. Linux: a trap (SIGILL).
[[noreturn]] void __stack_chk_fail() {
#ifdef _WIN32
    constexpr unsigned fast_fail_stack_cookie_check_failure = 2;
    asm volatile("int $0x29" : : "c"(fast_fail_stack_cookie_check_failure));
#endif
    __builtin_trap();
}

#ifdef _WIN32
// Until the first mcn_main this is the usual placeholder value; no guarded
// function runs before then (zqvercn1 carries no guard).
constinit std::uint64_t __stack_chk_guard = 0x2B992DDFA232;

// The image's own header, which the linker places at the load address.
extern const char __ImageBase;
#endif

}  // extern "C"

#ifdef _WIN32
namespace {

enum guard_state : std::uint32_t { guard_unset, guard_being_set, guard_set };
constinit std::uint32_t stack_guard_state = guard_unset;

bool has_rdrand() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_RDRND) != 0;
}

// RDRAND may come back empty while its source refills; a few tries suffice.
// What a processor whose random source has failed returns (some have, after
// a firmware fault, with the carry flag set) counts as no value: see
// usable_draws. A source that gives nothing else after a few tries leaves
// the guard to the time-stamp mix.
[[gnu::target("rdrnd")]] bool rdrand(std::uint64_t& value) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        unsigned long long first = 0, second = 0;
        if (__builtin_ia32_rdrand64_step(&first) == 0 || __builtin_ia32_rdrand64_step(&second) == 0)
            continue;
        if (usable_draws(first, second)) {
            value = first;
            return true;
        }
    }
    return false;
}

static_assert(usable_draws(0x0123456789ABCDEF, 0xFEDCBA9876543210));
static_assert(!usable_draws(~0ull, ~0ull), "the stuck source of the firmware fault");
static_assert(!usable_draws(0, 0x1234));
static_assert(!usable_draws(0x1234, 0));
static_assert(!usable_draws(0x5555, 0x5555), "a source that repeats itself");

// A 64-bit finaliser, so that every input bit moves every output bit.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

__attribute__((no_stack_protector)) std::uint64_t fresh_guard() {
    std::uint64_t value = 0;
    if (has_rdrand() && rdrand(value)) {
        return value;
    }
    const auto image = reinterpret_cast<std::uintptr_t>(&__ImageBase);
    const auto stack = reinterpret_cast<std::uintptr_t>(&value);
    return mix(__builtin_ia32_rdtsc() ^ mix(image) ^ mix(stack * 0x9E3779B97F4A7C15u));
}

}  // namespace
#endif

__attribute__((no_stack_protector, noinline)) void set_stack_guard_once() {
#ifdef _WIN32
    std::uint32_t expected = guard_unset;
    if (__atomic_compare_exchange_n(&stack_guard_state, &expected, guard_being_set, false,
                                    __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
        std::uint64_t value = fresh_guard();
        if (value == 0) {
            value = __stack_chk_guard;  // a zero guard is the one an overrun of a string writes
        }
        __atomic_store_n(&__stack_chk_guard, value, __ATOMIC_RELAXED);
        __atomic_store_n(&stack_guard_state, guard_set, __ATOMIC_RELEASE);
        return;
    }
    // Another thread's first call is setting it: wait, so that no guarded
    // function of this thread starts under the old value.
    while (__atomic_load_n(&stack_guard_state, __ATOMIC_ACQUIRE) != guard_set) {
        __builtin_ia32_pause();
    }
#endif
}

}  // namespace fx
