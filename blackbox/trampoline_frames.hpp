// The frames the trampolines (trampolines.S) read and write, as byte
// offsets: included by the assembly and by trampolines.hpp, whose structs
// are held to every one of them with static_assert. Macros only: the
// assembler reads this file too.
#pragma once

// Both frames begin alike: the target, its two arguments, what it returned.
#define BLACKBOX_TARGET 0
#define BLACKBOX_ARG0 8
#define BLACKBOX_ARG1 16
#define BLACKBOX_RESULT 24

// convention_frame: eight callee-saved registers in and out, xmm6-xmm15 in
// and out (two words each), rsp before and after the call, the flags after.
#define BLACKBOX_CONV_GPR_IN 32
#define BLACKBOX_CONV_GPR_OUT 96
#define BLACKBOX_CONV_XMM_IN 160
#define BLACKBOX_CONV_XMM_OUT 320
#define BLACKBOX_CONV_RSP_IN 480
#define BLACKBOX_CONV_RSP_OUT 488
#define BLACKBOX_CONV_FLAGS_OUT 496
#define BLACKBOX_CONV_BYTES 504

// upper_xmm_frame: xmm16-xmm31 in and out, two words each.
#define BLACKBOX_UX_IN 32
#define BLACKBOX_UX_OUT 288
#define BLACKBOX_UX_BYTES 544

// What the trampolines put in every register the callee may not rely on
// (register_poison in trampolines.hpp says why this value).
#define BLACKBOX_POISON 0xDEADBEEFDEADBEEF
