// Service stubs: one per host service a library uses, each a tail call into
// the host routine that the host's service directory holds for (group, slot).
//
// Included by each library's services.S, which names the stubs it carries:
//     svc_stub <name>
// Group and slot come from the one list of services (frame/services.inc),
// which this file turns into the assembler symbols <name>_group and
// <name>_slot.
//
// Convention, both targets:
//   - host_ctx (the module state) gives the directory at +0x00 and the
//     group-used flags at +0x08. The stub sets flags[group] = 1 first, so the
//     flag is set even if the routine never returns; then it looks up
//     directory[group][slot] afresh (nothing is cached) and jumps there.
//   - Every argument register, the stack and the return address reach the
//     routine unchanged, and the routine returns straight to the stub's caller.
//   - Hidden values: r10 holds the group number and r11 the slot number, both
//     zero-extended to 64 bits, when the routine starts.
//
// Windows x64: the target is checked with the Control Flow Guard's check
// routine before the hidden values are set, because a loader that enforces
// the guard puts in its own routines, and its dispatch routine uses r10 and
// r11 as scratch on the way to the target. Of the check routine nothing is
// assumed but that it takes the target in rcx and hands it back there: every
// argument register, rcx-r9 and xmm0-xmm3, is saved in the stub's frame
// around the check and restored after it. Then r10 and r11 are set and the
// stub jumps to the checked target with its frame gone (add, then a jmp
// with REX.W, which the unwinder takes for an epilogue), so that the routine
// sees the caller's stack, stack arguments included. The frame is described
// in the unwind data, so that Windows can unwind through the check call.
// System V: rax is off limits because al counts the vector registers of a
// variadic call (the message routine is variadic); r10 and r11 are the only
// free registers and both carry hidden values, so the target is parked in the
// red zone just below the stack pointer, which belongs to the routine being
// entered and which signal delivery leaves alone, and the jump goes through it.
// Each stub starts with endbr64, and the object carries the GNU property
// note for IBT and shadow stacks, so that the library keeps both marks.
//
// Shadow stacks: a stub only jumps, never calls or returns, so the return
// address on the stack and on the shadow stack stay the caller's, and the
// routine's return goes straight back to it on both.

#define FX_SERVICE(name, group, slot, type) \
    .set svc_##name##_group, group;         \
    .set svc_##name##_slot, slot;
#include "frame/services.inc"
#undef FX_SERVICE

// svc_stub <name>: the stub for the service of that name.
.macro svc_stub name
    svc_stub_at \name, \name\()_group, \name\()_slot
.endm

#ifdef _WIN32

// Built for the guard (0x800 in @feat.00): every indirect branch here is
// checked, and the object takes the address of no function, so its list of
// address-taken functions, which it does not carry, is empty.
    .def "@feat.00"; .scl 3; .type 0; .endef
    .set "@feat.00", 0x800

// The stub's frame: 32 bytes of shadow space for the check routine, then the
// four vector and the four integer argument registers; 136 bytes leave rsp
// on a 16-byte boundary at the check call.
#define STUB_XMM 32
#define STUB_GPR 96
#define STUB_FRAME 136

.macro svc_stub_at name, group, slot
    .text
    .p2align 4
    .globl \name
    .def \name; .scl 2; .type 32; .endef
\name:
    .seh_proc \name
    subq    $STUB_FRAME, %rsp
    .seh_stackalloc STUB_FRAME
    .seh_endprologue
    movq    %rcx, STUB_GPR + 0(%rsp)
    movq    %rdx, STUB_GPR + 8(%rsp)
    movq    %r8, STUB_GPR + 16(%rsp)
    movq    %r9, STUB_GPR + 24(%rsp)
    movaps  %xmm0, STUB_XMM + 0(%rsp)
    movaps  %xmm1, STUB_XMM + 16(%rsp)
    movaps  %xmm2, STUB_XMM + 32(%rsp)
    movaps  %xmm3, STUB_XMM + 48(%rsp)
    movq    host_ctx(%rip), %rax
    movq    8(%rax), %r10
    movb    $1, \group(%r10)
    movq    (%rax), %rax
    movq    8*\group(%rax), %rax
    movq    8*\slot(%rax), %rcx
    callq   *__guard_check_icall_fptr(%rip)
    movq    %rcx, %rax
    movaps  STUB_XMM + 0(%rsp), %xmm0
    movaps  STUB_XMM + 16(%rsp), %xmm1
    movaps  STUB_XMM + 32(%rsp), %xmm2
    movaps  STUB_XMM + 48(%rsp), %xmm3
    movq    STUB_GPR + 0(%rsp), %rcx
    movq    STUB_GPR + 8(%rsp), %rdx
    movq    STUB_GPR + 16(%rsp), %r8
    movq    STUB_GPR + 24(%rsp), %r9
    movl    $\group, %r10d
    movl    $\slot, %r11d
    addq    $STUB_FRAME, %rsp
    rex64 jmp *%rax
    .seh_endproc
.endm

#else

.macro svc_stub_at name, group, slot
    .text
    .p2align 4
    .globl \name
    .hidden \name
    .type \name, @function
\name:
    endbr64
    movq    host_ctx(%rip), %r11
    movq    8(%r11), %r10
    movb    $1, \group(%r10)
    movq    (%r11), %r11
    movq    8*\group(%r11), %r11
    movq    8*\slot(%r11), %r11
    movq    %r11, -8(%rsp)
    movl    $\group, %r10d
    movl    $\slot, %r11d
    jmp     *-8(%rsp)
    .size \name, . - \name
.endm

    .section .note.GNU-stack, "", @progbits

// GNU_PROPERTY_X86_FEATURE_1_AND: IBT (bit 0) and SHSTK (bit 1).
    .section .note.gnu.property, "a"
    .p2align 3
    .long   4                   // name size
    .long   16                  // descriptor size
    .long   5                   // NT_GNU_PROPERTY_TYPE_0
    .asciz  "GNU"
    .long   0xc0000002          // GNU_PROPERTY_X86_FEATURE_1_AND
    .long   4                   // data size
    .long   3                   // IBT | SHSTK
    .p2align 3

#endif
