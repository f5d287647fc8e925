// A file that looks to its host like fxhsum: sound records, a catalogue with
// MD5 in it and an implementation vector, but whose MD5 crashes or never
// returns, chosen when it is built (FX_CRASHER_WAY). fxhost check must report
// it as a failed group, go on with the next library and still end with its
// summary line.
#include <cstdint>

#if defined(FX_CRASHER_LIBC) && defined(_WIN32)
#include <windows.h>
#elif defined(FX_CRASHER_LIBC)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

#include "frame/codes.hpp"
#include "frame/records.hpp"
#include "tests/check/posing_library.hpp"
#include "tests/support/raw_system_call.hpp"

namespace {

// Linux only, with system calls of its own: way_forge writes the tally of
// a check that passed, in the form the child's report once took, where the
// child's output goes, and ends the process with status 0 from mcn_main;
// way_fork starts a process that never ends and keeps the child's pipes
// open; way_syscall asks for its process id in MD5.
// way_greedy asks the host's allocator at binding for 64 MiB at a time, 2 GiB
// in all, whatever it is given, and then crashes in MD5 (the cap must be
// what the check names).
// way_fork_libc (built with the C library, checked with --allow-foreign):
// MD5 starts a process through the C library's fork, which the system-call
// filter lets through, and both wait for ever, the new one holding the
// child's pipes open.
// way_session_libc (Linux, likewise): MD5 starts a process through the C
// library that leaves the session (setsid) and starts another, which writes
// its process id to the file FX_GRANDCHILD_PID_FILE names and waits for
// ever, out of reach of the child's process group.
// way_forge_every (Linux, checked with --without-lockdown): at binding, the
// tally of a check that passed, in the form the child's report once took,
// on every descriptor from 3 to 63 (the groups numbered on from the one
// the child reported first), then the process ends with status 0;
// way_forge_frames likewise writes a well-formed answer to a case never
// asked (99) on each, then binds as the others do.
// way_fail_fast (Windows): MD5 ends the process with a fail-fast, as a
// tripped stack protector or a stopped guard check does.
// way_handles_libc (Windows, with the C library): MD5 looks for a handle on
// a file named fx_inherit_probe that its process inherited, and ends with
// status 77 if it has one; otherwise it crashes as way_crash does.
enum way {
    way_crash,
    way_hang,
    way_forge,
    way_fork,
    way_syscall,
    way_fork_libc,
    way_greedy,
    way_session_libc,
    way_fail_fast,
    way_handles_libc,
    way_forge_every,
    way_forge_frames
};
constexpr way chosen = static_cast<way>(FX_CRASHER_WAY);

#if defined(__linux__)
using fxtest::raw_system_call;
constexpr long sys_write = 1, sys_getpid = 39, sys_fork = 57, sys_pause = 34, sys_exit_group = 231;
#endif

fx::image_info image;
fx::module_desc desc;

// An address no process maps, kept from the compiler.
volatile std::uintptr_t unmapped = 16;

fx::status broken_md5(const fx::arg_list*, fx::result_buf*) {
    if (chosen == way_hang) {
        for (;;) asm volatile("");
    }
#if defined(__linux__)
    if (chosen == way_syscall) return static_cast<fx::status>(raw_system_call(sys_getpid)) * 0;
#endif
#if defined(_WIN32)
    if (chosen == way_fail_fast) asm volatile("int $0x29" : : "c"(2));
#endif
#if defined(FX_CRASHER_LIBC) && defined(_WIN32)
    if (chosen == way_handles_libc) {
        for (std::uintptr_t value = 4; value < 65536; value += 4) {
            wchar_t name[MAX_PATH];
            const DWORD n =
                GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(value), name, MAX_PATH, 0);
            if (n > 0 && n < MAX_PATH && wcsstr(name, L"fx_inherit_probe")) ExitProcess(77);
        }
    }
    if (chosen == way_fork_libc) {
        // A process that inherits the child's handles, the pipes among them.
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        wchar_t command[] = L"cmd.exe /c ping -n 3600 127.0.0.1";
        CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &si, &pi);
        for (;;) Sleep(1000);
    }
#elif defined(FX_CRASHER_LIBC)
    if (chosen == way_fork_libc) {
        fork();
        for (;;) pause();
    }
    if (chosen == way_session_libc) {
        if (fork() == 0) {
            setsid();
            if (fork() == 0) {
                char pid[24];
                const int n = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
                const int fd =
                    open(std::getenv("FX_GRANDCHILD_PID_FILE"), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0 && write(fd, pid, static_cast<std::size_t>(n)) == n) close(fd);
                for (;;) pause();
            }
            _exit(0);
        }
        for (;;) pause();
    }
#endif
    return *reinterpret_cast<volatile fx::status*>(unmapped);
}

fx::catalog_record catalog{1, 0, fxtest::posing::md5_entries};
fx::func_impl impls[2] = {nullptr, &broken_md5};

void* dispatch(std::int32_t request) { return fxtest::posing::answer(request, catalog, impls); }

}  // namespace

extern "C" {

[[gnu::visibility("default")]] const fx::image_info* mcn_main(const fx::host_context* ctx,
                                                              std::uint64_t) {
    if (chosen == way_greedy) {
        for (int k = 0; k < 32; ++k)
            ctx->allocator->allocate(ctx->allocator, std::uint64_t{64} << 20, fx::alloc_flags);
    }
#if defined(__linux__)
    if (chosen == way_forge) {
        static const char forged[] =
            "fxhost-check-tally 4242 0 0 1\ngroup 1 4242 0\ndone 1 4242 0 0\n";
        raw_system_call(sys_write, 1, reinterpret_cast<long>(forged), sizeof forged - 1);
        raw_system_call(sys_exit_group, 0);
    }
    if (chosen == way_forge_every || chosen == way_forge_frames) {
        static const char tally[] = "group 2 4242 0\ndone 2 4243 0 0 0\n";
        // An answer frame with an empty payload: length, kind 2, case 99.
        static const char frame[] = {0, 0, 0, 0, 2, 99, 0, 0, 0};
        const bool frames = chosen == way_forge_frames;
        for (long fd = 3; fd < 64; ++fd)
            raw_system_call(sys_write, fd, reinterpret_cast<long>(frames ? frame : tally),
                            frames ? sizeof frame : sizeof tally - 1);
        if (!frames) raw_system_call(sys_exit_group, 0);
    }
    if (chosen == way_fork && raw_system_call(sys_fork) == 0) {
        for (;;) raw_system_call(sys_pause);
    }
#endif
    return fxtest::posing::identify(image, desc, &dispatch);
}

// A record of zeros: no text the host would follow.
[[gnu::visibility("default")]] std::uint64_t zqvercn1(fx::version_record* record) {
    return fxtest::posing::zero_version_record(record);
}

// The DLL's load-time entry (the build names it on Windows; unused elsewhere).
int dll_entry(void*, std::uint32_t, void*) { return 1; }

}  // extern "C"
