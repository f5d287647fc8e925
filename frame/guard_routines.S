// Windows: the default Control Flow Guard routines, and the two pointers
// through which the instrumented code and the service stubs reach them.
//
// A loader that enforces the guard replaces both pointers with its own
// checking routines; anywhere else they stay these harmless defaults:
//   guard_check_accept   the check routine: takes the target in rcx and
//                        accepts it, changing nothing;
//   guard_dispatch_jump  the dispatch routine: jumps to the target in rax.
//
// Neither may be a valid call target: the dispatch routine jumps anywhere
// rax says, so with it in the guard function table any guarded call could be
// sent on from there to any address. Written here in assembly, with an
// @feat.00 that declares the object built for the guard (0x800) and no list
// of address-taken functions, so that the linker takes the object's list as
// complete, and empty, and puts neither routine in the table, which then
// holds only the library's real entry points (the audit proves it).
//
// The pointers live in .00cfg, read-only after loading like the rest of the
// load configuration: only the loader may replace them.

    .def "@feat.00"; .scl 3; .type 0; .endef
    .set "@feat.00", 0x800

    .text
    .p2align 4
    .globl guard_check_accept
    .def guard_check_accept; .scl 2; .type 32; .endef
guard_check_accept:
    ret

    .p2align 4
    .globl guard_dispatch_jump
    .def guard_dispatch_jump; .scl 2; .type 32; .endef
guard_dispatch_jump:
    jmp     *%rax

    .section .00cfg, "dr"
    .p2align 3
    .globl __guard_check_icall_fptr
__guard_check_icall_fptr:
    .quad   guard_check_accept
    .globl __guard_dispatch_icall_fptr
__guard_dispatch_icall_fptr:
    .quad   guard_dispatch_jump
