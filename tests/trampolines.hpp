// The frames through which the tests' assembly trampolines call a target,
// laid out as the assembly reads and writes them:
//   convention_frame  fxtest_convention_call (tests/convention_trampoline.S)
//   upper_xmm_frame   fxtest_upper_xmm_call (the same file)
//   register_frame    fxtest_register_call (tests/register_probe.S), with
//                     register_seen, what fxtest_register_capture received
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fxtest {

struct convention_frame {
    std::uint64_t target;
    std::uint64_t args[2];
    std::uint64_t result;
    std::uint64_t gpr_in[8];  // rbx, rbp, r12-r15, rsi, rdi
    std::uint64_t gpr_out[8];
    std::uint64_t xmm_in[20];  // xmm6-xmm15
    std::uint64_t xmm_out[20];
    std::uint64_t rsp_in;
    std::uint64_t rsp_out;
    std::uint64_t flags_out;
};
static_assert(offsetof(convention_frame, gpr_in) == 32);
static_assert(offsetof(convention_frame, xmm_in) == 160);
static_assert(offsetof(convention_frame, rsp_in) == 480);
static_assert(offsetof(convention_frame, flags_out) == 496);

struct upper_xmm_frame {
    std::uint64_t target;
    std::uint64_t args[2];
    std::uint64_t result;
    std::uint64_t in[32];  // xmm16-xmm31, two words each
    std::uint64_t out[32];
};
static_assert(offsetof(upper_xmm_frame, in) == 32);
static_assert(offsetof(upper_xmm_frame, out) == 288);

struct register_frame {
    const void* target;
    std::uint64_t gpr[6];              // the integer argument registers (Windows uses four)
    std::uint64_t stack;               // the first stack argument
    std::array<std::uint64_t, 8> xmm;  // xmm0-xmm3
    std::uint64_t result;
};
static_assert(offsetof(register_frame, gpr) == 8 && offsetof(register_frame, stack) == 56 &&
              offsetof(register_frame, xmm) == 64 && offsetof(register_frame, result) == 128);

struct register_seen {
    std::uint64_t gpr[6];
    std::uint64_t stack, r10, r11, pad;
    std::array<std::uint64_t, 8> xmm;
};
static_assert(offsetof(register_seen, stack) == 48 && offsetof(register_seen, r10) == 56 &&
              offsetof(register_seen, r11) == 64 && offsetof(register_seen, xmm) == 80 &&
              sizeof(register_seen) == 144);

}  // namespace fxtest

extern "C" {
void fxtest_convention_call(fxtest::convention_frame* f);
void fxtest_upper_xmm_call(fxtest::upper_xmm_frame* f);
void fxtest_register_call(fxtest::register_frame* f);
void fxtest_register_capture();
extern fxtest::register_seen fxtest_register_seen;
}
