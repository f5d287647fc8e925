// fxbb_poisoned_call(args, result, target): calls target(args, result)
// with every callee-saved register and every volatile register that carries
// no argument set to all ones, so that a function that reads a register it
// never wrote gets a value no earlier call left there. Afterwards it records
// in fxbb_clobbered the bits of the callee-saved registers that the target
// did not give back (0: all preserved), and returns the target's status. The
// caller's own callee-saved registers are saved and restored around it.
//
// System V: args rdi, result rsi, target rdx; callee-saved rbx, rbp, r12-r15.
// Windows x64: args rcx, result rdx, target r8; callee-saved also rsi, rdi
// (and xmm6-xmm15, left alone here); 32 bytes of shadow space for the callee,
// which it owns and may read before it writes, set to all ones as well.
// Each routine with a frame describes it in its unwind data, so that an
// exception raised under it unwinds through it to the handler above.

    .bss
    .balign 8
    .globl fxbb_clobbered
fxbb_clobbered:
    .quad 0

// fxbb_poisoned_entry(context, value, mcn_main) is the same routine under a
// second name, for the binding call, whose result is a 64-bit address.
    .text
    .p2align 4
    .globl fxbb_poisoned_call
    .globl fxbb_poisoned_entry
#if defined(_WIN32)
    .def fxbb_poisoned_call; .scl 2; .type 32; .endef
    .def fxbb_poisoned_entry; .scl 2; .type 32; .endef
fxbb_poisoned_entry:
fxbb_poisoned_call:
    .seh_proc fxbb_poisoned_call
    .irp reg, rbx, rbp, rsi, rdi, r12, r13, r14, r15
    pushq %\reg
    .seh_pushreg %\reg
    .endr
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq %r8, %r11
    movq $-1, %rax
    .irp at, 0, 8, 16, 24, 32
    movq %rax, \at(%rsp)
    .endr
    movq %rax, %rbx
    movq %rax, %rbp
    movq %rax, %rsi
    movq %rax, %rdi
    movq %rax, %r12
    movq %rax, %r13
    movq %rax, %r14
    movq %rax, %r15
    movq %rax, %r8
    movq %rax, %r9
    movq %rax, %r10
    callq *%r11
    movq %rbx, %r10
    andq %rbp, %r10
    andq %rsi, %r10
    andq %rdi, %r10
    andq %r12, %r10
    andq %r13, %r10
    andq %r14, %r10
    andq %r15, %r10
    notq %r10
    movq %r10, fxbb_clobbered(%rip)
    addq $40, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rdi
    popq %rsi
    popq %rbp
    popq %rbx
    retq
    .seh_endproc
#else
    .type fxbb_poisoned_call, @function
    .type fxbb_poisoned_entry, @function
fxbb_poisoned_entry:
fxbb_poisoned_call:
    pushq %rbx
    pushq %rbp
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    movq %rdx, %r11
    movq $-1, %rax
    movq %rax, %rbx
    movq %rax, %rbp
    movq %rax, %r12
    movq %rax, %r13
    movq %rax, %r14
    movq %rax, %r15
    movq %rax, %rcx
    movq %rax, %rdx
    movq %rax, %r8
    movq %rax, %r9
    movq %rax, %r10
    callq *%r11
    movq %rbx, %r10
    andq %rbp, %r10
    andq %r12, %r10
    andq %r13, %r10
    andq %r14, %r10
    andq %r15, %r10
    notq %r10
    movq %r10, fxbb_clobbered(%rip)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbp
    popq %rbx
    retq
    .size fxbb_poisoned_call, . - fxbb_poisoned_call
#endif

// fxbb_upper_xmm_call(args, result, target, out): calls target(args,
// result) with xmm16-xmm31 set to all ones and stores in out (16 bytes) the
// AND of all sixteen afterwards: anything but all ones means the target ran
// code that only AVX-512 has, such as fxhsum's AVX-512VL engine. Run it only
// on a processor with AVX-512VL. Returns the target's status.
    .text
    .p2align 4
    .globl fxbb_upper_xmm_call
#if defined(_WIN32)
    .def fxbb_upper_xmm_call; .scl 2; .type 32; .endef
fxbb_upper_xmm_call:
    .seh_proc fxbb_upper_xmm_call
    pushq %rbx
    .seh_pushreg %rbx
    subq $32, %rsp
    .seh_stackalloc 32
    .seh_endprologue
    movq %r9, %rbx
    .irp n, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    vpternlogd $0xff, %xmm\n, %xmm\n, %xmm\n
    .endr
    callq *%r8
    .irp n, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    vpandq %xmm\n, %xmm16, %xmm16
    .endr
    vmovdqu64 %xmm16, (%rbx)
    addq $32, %rsp
    popq %rbx
    retq
    .seh_endproc
#else
    .type fxbb_upper_xmm_call, @function
fxbb_upper_xmm_call:
    pushq %rbx
    movq %rcx, %rbx
    movq %rdx, %rax
    .irp n, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    vpternlogd $0xff, %xmm\n, %xmm\n, %xmm\n
    .endr
    callq *%rax
    .irp n, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    vpandq %xmm\n, %xmm16, %xmm16
    .endr
    vmovdqu64 %xmm16, (%rbx)
    popq %rbx
    retq
    .size fxbb_upper_xmm_call, . - fxbb_upper_xmm_call
#endif

#if !defined(_WIN32)
    .section .note.GNU-stack, "", @progbits
#endif
