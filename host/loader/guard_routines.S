// Windows: the host's Control Flow Guard routines (host/guard_enforcement.hpp).
//
// A target is valid when it lies in one of the images of fxhost_guard_images
// (16 entries of base, size and bitmap; a size of 0 marks a free entry) and
// that image's bitmap, one bit per byte of the image, has its bit set; an
// image without a bitmap is valid throughout. The lookup uses r10, r11 and
// the flags only, so that the dispatch routine leaves every argument
// register as it found it.

    .text

// validate reg, failure: falls through when the target in reg is valid,
// and jumps to failure otherwise.
.macro validate reg, failure
    leaq    fxhost_guard_images(%rip), %r10
1:
    movq    \reg, %r11
    subq    (%r10), %r11
    cmpq    8(%r10), %r11
    jb      2f
    addq    $24, %r10
    leaq    fxhost_guard_images + 16 * 24(%rip), %r11
    cmpq    %r11, %r10
    jb      1b
    jmp     \failure
2:
    movq    16(%r10), %r10
    testq   %r10, %r10
    jz      3f
    btq     %r11, (%r10)
    jnc     \failure
3:
.endm

// The check routine: target in rcx, which it hands back; every other
// volatile register comes back changed.
    .p2align 4
    .globl fxhost_guard_check
    .def fxhost_guard_check; .scl 2; .type 32; .endef
fxhost_guard_check:
    validate %rcx, fxhost_guard_failure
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

// The dispatch routine: target in rax; r10 and r11 are its scratch, as they
// are the system's.
    .p2align 4
    .globl fxhost_guard_dispatch
    .def fxhost_guard_dispatch; .scl 2; .type 32; .endef
fxhost_guard_dispatch:
    validate %rax, fxhost_guard_failure_rax
    movl    $0x28000300, %r10d
    movq    $-1, %r11
    jmp     *%rax

// An invalid target (in rcx; the dispatch routine's moves there first): the
// host says which on stderr, then fails fast with
// FAST_FAIL_GUARD_ICALL_CHECK_FAILURE (host/guard_enforcement.cpp). Both
// routines are entered with rsp 8 off a 16-byte boundary; 40 bytes more make
// the shadow space and the alignment of the call.
    .p2align 4
fxhost_guard_failure_rax:
    movq    %rax, %rcx
    .globl fxhost_guard_failure
    .def fxhost_guard_failure; .scl 2; .type 32; .endef
fxhost_guard_failure:
    subq    $40, %rsp
    callq   fxhost_guard_stopped
    ud2
