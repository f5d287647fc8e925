// The frames through which the tests' assembly trampolines call a target,
// laid out as the assembly reads and writes them (the poisoning trampolines,
// shared with the black-box suite, are in blackbox/trampolines.hpp):
//   register_frame    fxtest_register_call (tests/library/register_probe.S), with
//                     register_seen, what fxtest_register_capture received
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "blackbox/trampolines.hpp"

namespace fxtest {

using blackbox::convention_frame;
using blackbox::upper_xmm_frame;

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
void fxtest_register_call(fxtest::register_frame* f);
void fxtest_register_capture();
extern fxtest::register_seen fxtest_register_seen;
}
