// The assembly trampolines through which the suite and the tests call a
// library (blackbox/trampolines.S), the frames they read and write, and the
// calls built on them.
//   convention_frame  blackbox_convention_call: the callee-saved registers filled
//                     from the frame and recorded after the call, with rsp
//                     and the flags (on Windows the direction flag alone,
//                     read without a push); every volatile register that
//                     carries no argument (and Windows' shadow space)
//                     register_poison
//   upper_xmm_frame   blackbox_upper_xmm_call: xmm16-xmm31 filled from the frame
//                     and recorded after the call
#pragma once

#include <cstddef>
#include <cstdint>

#include "blackbox/trampoline_frames.hpp"
#include "frame/records.hpp"

namespace blackbox {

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
// The assembly reads the frames by the offsets of trampoline_frames.hpp.
static_assert(offsetof(convention_frame, target) == BLACKBOX_TARGET);
static_assert(offsetof(convention_frame, args) == BLACKBOX_ARG0);
static_assert(offsetof(convention_frame, args) + 8 == BLACKBOX_ARG1);
static_assert(offsetof(convention_frame, result) == BLACKBOX_RESULT);
static_assert(offsetof(convention_frame, gpr_in) == BLACKBOX_CONV_GPR_IN);
static_assert(offsetof(convention_frame, gpr_out) == BLACKBOX_CONV_GPR_OUT);
static_assert(offsetof(convention_frame, xmm_in) == BLACKBOX_CONV_XMM_IN);
static_assert(offsetof(convention_frame, xmm_out) == BLACKBOX_CONV_XMM_OUT);
static_assert(offsetof(convention_frame, rsp_in) == BLACKBOX_CONV_RSP_IN);
static_assert(offsetof(convention_frame, rsp_out) == BLACKBOX_CONV_RSP_OUT);
static_assert(offsetof(convention_frame, flags_out) == BLACKBOX_CONV_FLAGS_OUT);
static_assert(sizeof(convention_frame) == BLACKBOX_CONV_BYTES);

struct upper_xmm_frame {
    std::uint64_t target;
    std::uint64_t args[2];
    std::uint64_t result;
    std::uint64_t in[32];  // xmm16-xmm31, two words each
    std::uint64_t out[32];
};
static_assert(offsetof(upper_xmm_frame, target) == BLACKBOX_TARGET);
static_assert(offsetof(upper_xmm_frame, args) == BLACKBOX_ARG0);
static_assert(offsetof(upper_xmm_frame, args) + 8 == BLACKBOX_ARG1);
static_assert(offsetof(upper_xmm_frame, result) == BLACKBOX_RESULT);
static_assert(offsetof(upper_xmm_frame, in) == BLACKBOX_UX_IN);
static_assert(offsetof(upper_xmm_frame, out) == BLACKBOX_UX_OUT);
static_assert(sizeof(upper_xmm_frame) == BLACKBOX_UX_BYTES);

// How many of the frame's registers the calling convention keeps: on Windows
// all eight and xmm6-xmm15; elsewhere rsi and rdi carry arguments, and no
// xmm register is kept.
#if defined(_WIN32)
inline constexpr int saved_gprs = 8;
inline constexpr int saved_xmm_words = 20;
#else
inline constexpr int saved_gprs = 6;
inline constexpr int saved_xmm_words = 0;
#endif

// What every register the callee may not rely on holds at a poisoned call,
// callee-saved ones included: far from canonical, so that a dereference of
// it, of it scaled by 2, 4 or 8 as an index, or of it with any displacement
// a program uses, faults rather than reaching memory that happens to be
// mapped (all ones plus a small displacement would be page zero, and with
// an index anything). Its low half differs from its high half's neighbours
// only so that a truncation to 32 bits shows in a dump too.
inline constexpr std::uint64_t register_poison = BLACKBOX_POISON;
static_assert((register_poison >> 47) != 0 && (register_poison >> 47) != 0x1FFFF);
static_assert(((register_poison * 2) >> 47) != 0 && ((register_poison * 2) >> 47) != 0x1FFFF);
static_assert(((register_poison * 4) >> 47) != 0 && ((register_poison * 4) >> 47) != 0x1FFFF);
static_assert(((register_poison * 8) >> 47) != 0 && ((register_poison * 8) >> 47) != 0x1FFFF);

// What a call on poisoned registers gave.
struct poisoned_outcome {
    std::uint64_t result;
    // The bits of the callee-saved registers (on Windows xmm6-xmm15 among
    // them) that the target did not give back, and whether rsp came back
    // moved: 0 and false when the convention was kept.
    std::uint64_t clobbered;
    bool rsp_moved;
    bool kept() const { return clobbered == 0 && !rsp_moved; }
};

// target(a0, a1) with every register it has no business reading, and every
// callee-saved one, holding register_poison: a function that uses a
// register it never wrote, on any path, then fails loudly instead of
// working by luck on what an earlier call left there. One call at a time
// (the trampoline keeps its frame in a global).
poisoned_outcome poisoned_call(const void* target, std::uint64_t a0, std::uint64_t a1);
fx::status poisoned_call(fx::func_impl target, const fx::arg_list* args, fx::result_buf* result,
                         poisoned_outcome* seen);

// Whether target(a0, a1) changed any of xmm16-xmm31: only AVX-512 code can,
// such as fxhsum's AVX-512VL engine. Only on a processor with AVX-512VL.
bool upper_xmm_written(const void* target, std::uint64_t a0, std::uint64_t a1,
                       std::uint64_t* result);

}  // namespace blackbox

extern "C" {
void blackbox_convention_call(blackbox::convention_frame* f);
void blackbox_upper_xmm_call(blackbox::upper_xmm_frame* f);
}
