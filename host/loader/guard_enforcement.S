// Windows: the host's Control Flow Guard routines (host/loader/guard_enforcement.hpp).
//
// A target is valid when it lies in one of the images of standin_guard_images
// (entries of base, size and bitmap, laid out in guard_images.hpp) and
// that image's bitmap, one bit per byte of the image, has its bit set; an
// image without a bitmap is valid throughout. The lookup uses r10, r11 and
// the flags only, so that the dispatch routine leaves every argument
// register as it found it. A target in none of those images is judged by
// standin_guard_judge (host/loader/guard_enforcement.cpp), by the image it lies in,
// with every register the call could pass saved around it.

#include "host/loader/guard_images.hpp"

    .text

// validate reg, failure, unknown: falls through when the target in reg is
// valid, jumps to failure when it is not, and to unknown when it lies in
// none of the images.
.macro validate reg, failure, unknown
    leaq    standin_guard_images(%rip), %r10
1:
    movq    \reg, %r11
    subq    FXHOST_GUARD_IMAGE_BASE(%r10), %r11
    cmpq    FXHOST_GUARD_IMAGE_SIZE(%r10), %r11
    jb      2f
    addq    $FXHOST_GUARD_IMAGE_BYTES, %r10
    leaq    standin_guard_images + FXHOST_GUARD_IMAGE_SLOTS * FXHOST_GUARD_IMAGE_BYTES(%rip), %r11
    cmpq    %r11, %r10
    jb      1b
    jmp     \unknown
2:
    movq    FXHOST_GUARD_IMAGE_BITMAP(%r10), %r10
    testq   %r10, %r10
    jz      3f
    btq     %r11, (%r10)
    jnc     \failure
3:
.endm

// The check routine: target in rcx, which it hands back; every other
// volatile register comes back changed.
    .p2align 4
    .globl standin_guard_check
    .def standin_guard_check; .scl 2; .type 32; .endef
standin_guard_check:
    validate %rcx, standin_guard_failure, standin_guard_check_judge
standin_guard_check_valid:
    movabsq $0x5A5A5A5A5A5A5A5A, %rax
    movq    %rax, %rdx
    movq    %rax, %r8
    movq    %rax, %r9
    movq    %rax, %r10
    movq    %rax, %r11
    pcmpeqd %xmm0, %xmm0
    pcmpeqd %xmm1, %xmm1
    pcmpeqd %xmm2, %xmm2
    pcmpeqd %xmm3, %xmm3
    pcmpeqd %xmm4, %xmm4
    pcmpeqd %xmm5, %xmm5
    ret

// Only rcx needs keeping: the routine changes every other volatile
// register anyway. Entered with rsp 8 off a 16-byte boundary; the push
// aligns it, 32 bytes more are the shadow space.
// Entered by a jump with the guarded caller's return address on top, as a
// function is: unwind data of its own leads a stack walk from inside
// standin_guard_judge back to that caller.
    .def standin_guard_check_judge; .scl 3; .type 32; .endef
standin_guard_check_judge:
    .seh_proc standin_guard_check_judge
    pushq   %rcx
    .seh_pushreg %rcx
    subq    $32, %rsp
    .seh_stackalloc 32
    .seh_endprologue
    callq   standin_guard_judge
    addq    $32, %rsp
    popq    %rcx
    testl   %eax, %eax
    jz      standin_guard_failure
    jmp     standin_guard_check_valid
    .seh_endproc

// The dispatch routine: target in rax; r10 and r11 are its scratch, as they
// are the system's.
    .p2align 4
    .globl standin_guard_dispatch
    .def standin_guard_dispatch; .scl 2; .type 32; .endef
standin_guard_dispatch:
    validate %rax, standin_guard_failure_rax, standin_guard_dispatch_judge
standin_guard_dispatch_valid:
    movl    $0x28000300, %r10d
    movq    $-1, %r11
    jmp     *%rax

// The target goes on with every argument register as it came: rcx, rdx,
// r8, r9, xmm0-xmm5 (vectorcall's too) and rax, saved above the shadow
// space; 168 bytes keep rsp on a 16-byte boundary for the call.
    .def standin_guard_dispatch_judge; .scl 3; .type 32; .endef
standin_guard_dispatch_judge:
    .seh_proc standin_guard_dispatch_judge
    subq    $168, %rsp
    .seh_stackalloc 168
    .seh_endprologue
    movaps  %xmm0, 32(%rsp)
    movaps  %xmm1, 48(%rsp)
    movaps  %xmm2, 64(%rsp)
    movaps  %xmm3, 80(%rsp)
    movaps  %xmm4, 96(%rsp)
    movaps  %xmm5, 112(%rsp)
    movq    %rax, 128(%rsp)
    movq    %rcx, 136(%rsp)
    movq    %rdx, 144(%rsp)
    movq    %r8, 152(%rsp)
    movq    %r9, 160(%rsp)
    movq    %rax, %rcx
    callq   standin_guard_judge
    movl    %eax, %r10d
    movaps  32(%rsp), %xmm0
    movaps  48(%rsp), %xmm1
    movaps  64(%rsp), %xmm2
    movaps  80(%rsp), %xmm3
    movaps  96(%rsp), %xmm4
    movaps  112(%rsp), %xmm5
    movq    128(%rsp), %rax
    movq    136(%rsp), %rcx
    movq    144(%rsp), %rdx
    movq    152(%rsp), %r8
    movq    160(%rsp), %r9
    addq    $168, %rsp
    testl   %r10d, %r10d
    jz      standin_guard_failure_rax
    jmp     standin_guard_dispatch_valid
    .seh_endproc

// An invalid target (in rcx; the dispatch routine's moves there first): the
// host says which on stderr, then fails fast with
// FAST_FAIL_GUARD_ICALL_CHECK_FAILURE (host/loader/guard_enforcement.cpp). Both
// routines are entered with rsp 8 off a 16-byte boundary; 40 bytes more make
// the shadow space and the alignment of the call.
    .p2align 4
standin_guard_failure_rax:
    movq    %rax, %rcx
    .globl standin_guard_failure
    .def standin_guard_failure; .scl 2; .type 32; .endef
standin_guard_failure:
    subq    $40, %rsp
    callq   standin_guard_stopped
    ud2
