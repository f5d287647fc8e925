// blackbox_convention_call(convention_frame* f): calls f->target with the two
// arguments f->args after filling every callee-saved register with the
// sentinels of f (rbx, rbp, r12-r15; on Windows also rsi, rdi and
// xmm6-xmm15), then records what those registers, rsp and the flags hold
// when the target returns. The caller's own values are saved and restored
// around all of it, so a target that breaks the convention shows in the
// frame instead of corrupting the test.
//
// After the call the frame is found through a global and rsp is taken back
// from the frame, so that a target that returns with a wrong rsp is
// reported rather than crashing the trampoline (one call at a time).
//
// Every volatile register that carries no argument is set to BLACKBOX_POISON
// too (and on Windows the 32 bytes of shadow space the callee owns), so that a
// target that reads a register or slot it never wrote meets a value no
// earlier call left there, and one that dereferences it faults: the value
// is far from canonical (register_poison in blackbox/trampolines.hpp).
//
// The frame's layout is convention_frame in blackbox/trampolines.hpp, its
// offsets those of trampoline_frames.hpp.
#include "blackbox/trampoline_frames.hpp"

// After the target returns, with the frame in r11 and the rsp it returned
// with in r10: its result, that rsp, and the callee-saved registers both
// conventions share, into the frame's "out" half.
.macro record_return
    movq %rax, BLACKBOX_RESULT(%r11)
    movq %r10, BLACKBOX_CONV_RSP_OUT(%r11)
    movq %rbx, BLACKBOX_CONV_GPR_OUT + 0(%r11)
    movq %rbp, BLACKBOX_CONV_GPR_OUT + 8(%r11)
    movq %r12, BLACKBOX_CONV_GPR_OUT + 16(%r11)
    movq %r13, BLACKBOX_CONV_GPR_OUT + 24(%r11)
    movq %r14, BLACKBOX_CONV_GPR_OUT + 32(%r11)
    movq %r15, BLACKBOX_CONV_GPR_OUT + 40(%r11)
.endm

    .bss
    .balign 8
blackbox_convention_frame:
    .quad 0

#if defined(_WIN32)

// Eight pushes leave rsp 8 off a 16-byte boundary; 200 more bytes (shadow
// space, the caller's xmm6-xmm15, padding) make it aligned at the call.
// The frame is described in the unwind data, the saved xmm6-xmm15 included,
// so that an exception raised in the target unwinds through the trampoline
// to the handler above, which gets its own registers back.
#define LOCALS 200
#define XMM_SAVE 32

    .text
    .globl blackbox_convention_call
    .def blackbox_convention_call; .scl 2; .type 32; .endef
blackbox_convention_call:
    .seh_proc blackbox_convention_call
    .irp reg, rbx, rbp, r12, r13, r14, r15, rsi, rdi
    pushq %\reg
    .seh_pushreg %\reg
    .endr
    subq $LOCALS, %rsp
    .seh_stackalloc LOCALS
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movaps %xmm\n, XMM_SAVE + 16 * (\n - 6)(%rsp)
    .seh_savexmm %xmm\n, XMM_SAVE + 16 * (\n - 6)
    .endr
    .seh_endprologue
    movq %rcx, %rax
    movq %rsp, BLACKBOX_CONV_RSP_IN(%rax)
    movq %rax, blackbox_convention_frame(%rip)
    movq BLACKBOX_CONV_GPR_IN + 0(%rax), %rbx
    movq BLACKBOX_CONV_GPR_IN + 8(%rax), %rbp
    movq BLACKBOX_CONV_GPR_IN + 16(%rax), %r12
    movq BLACKBOX_CONV_GPR_IN + 24(%rax), %r13
    movq BLACKBOX_CONV_GPR_IN + 32(%rax), %r14
    movq BLACKBOX_CONV_GPR_IN + 40(%rax), %r15
    movq BLACKBOX_CONV_GPR_IN + 48(%rax), %rsi
    movq BLACKBOX_CONV_GPR_IN + 56(%rax), %rdi
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movdqu BLACKBOX_CONV_XMM_IN + 16 * (\n - 6)(%rax), %xmm\n
    .endr
    movq BLACKBOX_ARG0(%rax), %rcx
    movq BLACKBOX_ARG1(%rax), %rdx
    movabsq $BLACKBOX_POISON, %r8
    movq %r8, %r9
    movq %r8, %r10
    movq %r8, %r11
    .irp at, 0, 8, 16, 24
    movq %r8, \at(%rsp)
    .endr
    movq BLACKBOX_TARGET(%rax), %rax
    callq *%rax
    movq %rsp, %r10
    movq blackbox_convention_frame(%rip), %r11
    record_return
    movq %rsi, BLACKBOX_CONV_GPR_OUT + 48(%r11)
    movq %rdi, BLACKBOX_CONV_GPR_OUT + 56(%r11)
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movdqu %xmm\n, BLACKBOX_CONV_XMM_OUT + 16 * (\n - 6)(%r11)
    .endr
    // The direction flag, by the way lodsb moves rsi (free now: its value
    // is stored): no push, which the unwind data would have to describe.
    leaq BLACKBOX_CONV_FLAGS_OUT(%r11), %rsi
    lodsb
    leaq BLACKBOX_CONV_FLAGS_OUT(%r11), %rax
    subq %rsi, %rax
    cmpq $1, %rax
    sete %al
    movzbl %al, %eax
    shlq $10, %rax
    movq %rax, BLACKBOX_CONV_FLAGS_OUT(%r11)
    movq BLACKBOX_CONV_RSP_IN(%r11), %rsp
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movdqu XMM_SAVE + 16 * (\n - 6)(%rsp), %xmm\n
    .endr
    addq $LOCALS, %rsp
    popq %rdi
    popq %rsi
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbp
    popq %rbx
    ret
    .seh_endproc

#else

// Six pushes leave rsp 8 off a 16-byte boundary; 24 more bytes of padding
// make it aligned at the call.
#define LOCALS 24

    .text
    .globl blackbox_convention_call
    .type blackbox_convention_call, @function
blackbox_convention_call:
    pushq %rbx
    pushq %rbp
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $LOCALS, %rsp
    movq %rdi, %rax
    movq %rsp, BLACKBOX_CONV_RSP_IN(%rax)
    movq %rax, blackbox_convention_frame(%rip)
    movq BLACKBOX_CONV_GPR_IN + 0(%rax), %rbx
    movq BLACKBOX_CONV_GPR_IN + 8(%rax), %rbp
    movq BLACKBOX_CONV_GPR_IN + 16(%rax), %r12
    movq BLACKBOX_CONV_GPR_IN + 24(%rax), %r13
    movq BLACKBOX_CONV_GPR_IN + 32(%rax), %r14
    movq BLACKBOX_CONV_GPR_IN + 40(%rax), %r15
    movq BLACKBOX_ARG0(%rax), %rdi
    movq BLACKBOX_ARG1(%rax), %rsi
    movabsq $BLACKBOX_POISON, %rdx
    movq %rdx, %rcx
    movq %rdx, %r8
    movq %rdx, %r9
    movq %rdx, %r10
    movq %rdx, %r11
    movq BLACKBOX_TARGET(%rax), %rax
    callq *%rax
    movq %rsp, %r10
    movq blackbox_convention_frame(%rip), %r11
    record_return
    pushfq
    popq %rax
    movq %rax, BLACKBOX_CONV_FLAGS_OUT(%r11)
    movq BLACKBOX_CONV_RSP_IN(%r11), %rsp
    addq $LOCALS, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbp
    popq %rbx
    ret
    .size blackbox_convention_call, . - blackbox_convention_call

    .section .note.GNU-stack, "", @progbits

#endif

// blackbox_upper_xmm_call(upper_xmm_frame* f): fills xmm16-xmm31 from f->in,
// calls f->target(f->args[0], f->args[1]), and stores the result and what
// xmm16-xmm31 hold afterwards in f. Baseline x86-64 code cannot touch those
// registers, so a change shows that the target ran AVX-512 code. Only for a
// processor with AVX-512VL. The frame's layout is upper_xmm_frame in
// blackbox/trampolines.hpp.
#if defined(_WIN32)
#define UX_FRAME %rcx
#define UX_ARG0 %rcx
#define UX_ARG1 %rdx
// The shadow space; after the push of rbx, rsp stays aligned at the call.
#define UX_SHADOW 32
#else
#define UX_FRAME %rdi
#define UX_ARG0 %rdi
#define UX_ARG1 %rsi
#define UX_SHADOW 0
#endif

    .text
    .globl blackbox_upper_xmm_call
#if defined(_WIN32)
    .def blackbox_upper_xmm_call; .scl 2; .type 32; .endef
#else
    .type blackbox_upper_xmm_call, @function
#endif
blackbox_upper_xmm_call:
#if defined(_WIN32)
    .seh_proc blackbox_upper_xmm_call
    pushq %rbx
    .seh_pushreg %rbx
    subq $UX_SHADOW, %rsp
    .seh_stackalloc UX_SHADOW
    .seh_endprologue
#else
    pushq %rbx
    subq $UX_SHADOW, %rsp
#endif
    movq UX_FRAME, %rbx
    .irp n, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    vmovdqu64 BLACKBOX_UX_IN + 16 * (\n - 16)(%rbx), %xmm\n
    .endr
    movq BLACKBOX_ARG0(%rbx), UX_ARG0
    movq BLACKBOX_ARG1(%rbx), UX_ARG1
    callq *BLACKBOX_TARGET(%rbx)
    movq %rax, BLACKBOX_RESULT(%rbx)
    .irp n, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    vmovdqu64 %xmm\n, BLACKBOX_UX_OUT + 16 * (\n - 16)(%rbx)
    .endr
    addq $UX_SHADOW, %rsp
    popq %rbx
    ret
#if defined(_WIN32)
    .seh_endproc
#else
    .size blackbox_upper_xmm_call, . - blackbox_upper_xmm_call
#endif
