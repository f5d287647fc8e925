// Every register a service stub must deliver, as the host routine gets it.
//
// fxtest_register_call(register_frame* f): calls f->target with every
// integer argument register, xmm0-xmm3 and the first stack argument set
// from f, and r10 and r11 (the hidden values' registers) set to all ones,
// so that a stub that does not set them shows. Stores the target's result.
//
// fxtest_register_capture: a host routine that stores what it received in
// fxtest_register_seen, r10 and r11 first of all, and returns 0x600D.
//
// Layouts (register_frame and register_seen in tests/library/test_stubs.cpp):
//   frame: target 0, integer registers 8 (six slots: Windows uses four),
//          stack argument 56, xmm0-xmm3 64, result 128
//   seen:  integer registers 0 (six), stack argument 48, r10 56, r11 64,
//          xmm0-xmm3 80
#define F_TARGET 0
#define F_GPR 8
#define F_STACK 56
#define F_XMM 64
#define F_RESULT 128
#define S_GPR 0
#define S_STACK 48
#define S_R10 56
#define S_R11 64
#define S_XMM 80

    .bss
    .balign 16
    .globl fxtest_register_seen
fxtest_register_seen:
    .zero 144

    .text
#if defined(_WIN32)

    .p2align 4
    .globl fxtest_register_call
    .def fxtest_register_call; .scl 2; .type 32; .endef
fxtest_register_call:
    .seh_proc fxtest_register_call
    pushq   %rbx
    .seh_pushreg %rbx
    // Shadow space, the stack argument and padding: aligned at the call.
    subq    $48, %rsp
    .seh_stackalloc 48
    .seh_endprologue
    movq    %rcx, %rbx
    movq    F_STACK(%rbx), %rax
    movq    %rax, 32(%rsp)
    movdqu  F_XMM + 0(%rbx), %xmm0
    movdqu  F_XMM + 16(%rbx), %xmm1
    movdqu  F_XMM + 32(%rbx), %xmm2
    movdqu  F_XMM + 48(%rbx), %xmm3
    movq    F_GPR + 0(%rbx), %rcx
    movq    F_GPR + 8(%rbx), %rdx
    movq    F_GPR + 16(%rbx), %r8
    movq    F_GPR + 24(%rbx), %r9
    movq    $-1, %r10
    movq    $-1, %r11
    callq   *F_TARGET(%rbx)
    movq    %rax, F_RESULT(%rbx)
    addq    $48, %rsp
    popq    %rbx
    ret
    .seh_endproc

    .p2align 4
    .globl fxtest_register_capture
    .def fxtest_register_capture; .scl 2; .type 32; .endef
fxtest_register_capture:
    movq    %r10, fxtest_register_seen + S_R10(%rip)
    movq    %r11, fxtest_register_seen + S_R11(%rip)
    movq    %rcx, fxtest_register_seen + S_GPR + 0(%rip)
    movq    %rdx, fxtest_register_seen + S_GPR + 8(%rip)
    movq    %r8, fxtest_register_seen + S_GPR + 16(%rip)
    movq    %r9, fxtest_register_seen + S_GPR + 24(%rip)
    movq    40(%rsp), %r10
    movq    %r10, fxtest_register_seen + S_STACK(%rip)
    movdqu  %xmm0, fxtest_register_seen + S_XMM + 0(%rip)
    movdqu  %xmm1, fxtest_register_seen + S_XMM + 16(%rip)
    movdqu  %xmm2, fxtest_register_seen + S_XMM + 32(%rip)
    movdqu  %xmm3, fxtest_register_seen + S_XMM + 48(%rip)
    movl    $0x600D, %eax
    ret

#else

    .p2align 4
    .globl fxtest_register_call
    .type fxtest_register_call, @function
fxtest_register_call:
    endbr64
    pushq   %rbx
    // The stack argument and padding: aligned at the call.
    subq    $16, %rsp
    movq    %rdi, %rbx
    movq    F_STACK(%rbx), %rax
    movq    %rax, (%rsp)
    movdqu  F_XMM + 0(%rbx), %xmm0
    movdqu  F_XMM + 16(%rbx), %xmm1
    movdqu  F_XMM + 32(%rbx), %xmm2
    movdqu  F_XMM + 48(%rbx), %xmm3
    movq    F_GPR + 0(%rbx), %rdi
    movq    F_GPR + 8(%rbx), %rsi
    movq    F_GPR + 16(%rbx), %rdx
    movq    F_GPR + 24(%rbx), %rcx
    movq    F_GPR + 32(%rbx), %r8
    movq    F_GPR + 40(%rbx), %r9
    movq    $-1, %r10
    movq    $-1, %r11
    // al: the number of vector registers, for a variadic target.
    movl    $4, %eax
    callq   *F_TARGET(%rbx)
    movq    %rax, F_RESULT(%rbx)
    addq    $16, %rsp
    popq    %rbx
    ret
    .size fxtest_register_call, . - fxtest_register_call

    .p2align 4
    .globl fxtest_register_capture
    .type fxtest_register_capture, @function
fxtest_register_capture:
    endbr64
    movq    %r10, fxtest_register_seen + S_R10(%rip)
    movq    %r11, fxtest_register_seen + S_R11(%rip)
    movq    %rdi, fxtest_register_seen + S_GPR + 0(%rip)
    movq    %rsi, fxtest_register_seen + S_GPR + 8(%rip)
    movq    %rdx, fxtest_register_seen + S_GPR + 16(%rip)
    movq    %rcx, fxtest_register_seen + S_GPR + 24(%rip)
    movq    %r8, fxtest_register_seen + S_GPR + 32(%rip)
    movq    %r9, fxtest_register_seen + S_GPR + 40(%rip)
    movq    8(%rsp), %r10
    movq    %r10, fxtest_register_seen + S_STACK(%rip)
    movdqu  %xmm0, fxtest_register_seen + S_XMM + 0(%rip)
    movdqu  %xmm1, fxtest_register_seen + S_XMM + 16(%rip)
    movdqu  %xmm2, fxtest_register_seen + S_XMM + 32(%rip)
    movdqu  %xmm3, fxtest_register_seen + S_XMM + 48(%rip)
    movl    $0x600D, %eax
    ret
    .size fxtest_register_capture, . - fxtest_register_capture

    .section .note.GNU-stack, "", @progbits

#endif
