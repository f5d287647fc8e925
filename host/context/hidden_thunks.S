// Thunks between a library's service stubs and the stand-in host's routines.
//
// A stub hands its routine two hidden values: the group number in r10 and
// the slot number in r11. Neither register carries an argument in the System V
// or the Windows x64 convention, and C++ cannot read them, so each recorded
// routine is entered through one of these thunks. A thunk stores r10 and r11
// into its capture area and jumps on to the C++ routine. It touches no
// argument register, not rax (al carries the vector register count of a
// System V variadic call) and not the stack: the routine sees
// exactly the call the stub made, stack arguments included, and returns
// straight to the stub's caller.
//
// Each thunk also checks the stack the routine is entered with: the
// convention has rsp 8 off a 16-byte boundary at a routine's first
// instruction (the return address just pushed). A violation is counted in
// standin_misaligned_entries, and the call goes on, so that a test sees the
// count rather than a crash in an aligned SSE access. Only r10, r11 (both
// already captured) and the flags are used, none of which carries an argument.
//
// The capture areas are plain globals. Two calls through the same thunk at
// the same time overwrite each other, so a hidden value is only meaningful
// for a call that no other thread makes concurrently.

#if defined(_WIN32)
#define FUNCTION(name) \
    .globl name;       \
    .def name;         \
    .scl 2;            \
    .type 32;          \
    .endef;            \
    name:
#define END(name)
#define TARGET(name) name
#define DATA(name)     \
    .globl name;       \
    .balign 16;        \
    name:              \
    .quad 0, 0
#else
#define FUNCTION(name)    \
    .globl name;          \
    .hidden name;         \
    .type name, @function; \
    name:
#define END(name) .size name, .- name
#define TARGET(name) name@PLT
#define DATA(name)         \
    .globl name;           \
    .hidden name;          \
    .type name, @object;   \
    .size name, 16;        \
    .balign 16;            \
    name:                  \
    .quad 0, 0
#endif

#define THUNK(what)                                   \
    FUNCTION(standin_thunk_##what)                     \
    movq %r10, standin_hidden_##what(%rip);            \
    movq %r11, standin_hidden_##what + 8(%rip);        \
    movl %esp, %r10d;                                 \
    andl $15, %r10d;                                  \
    cmpl $8, %r10d;                                   \
    je 1f;                                            \
    lock incq standin_misaligned_entries(%rip);        \
1:  jmp TARGET(standin_on_##what);                     \
    END(standin_thunk_##what)

// One thunk for every service of the libraries' list, and one for slots that
// hold no service.
    .data
#define FX_SERVICE(name, group, slot, type) DATA(standin_hidden_##name)
#include "frame/services.inc"
#undef FX_SERVICE
DATA(standin_hidden_unexpected)
DATA(standin_misaligned_entries)

    .text
#define FX_SERVICE(name, group, slot, type) .balign 16; THUNK(name)
#include "frame/services.inc"
#undef FX_SERVICE
    .balign 16
THUNK(unexpected)

#if !defined(_WIN32)
    .section .note.GNU-stack, "", @progbits
#endif
