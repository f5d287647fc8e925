#include "tools/fxhost/check/lockdown.hpp"

#include <vector>

#include "tools/fxhost/check/report.hpp"

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#endif

namespace fxtool {

#if defined(__linux__)

namespace {

void on_forbidden_call(int, siginfo_t* info, void*) {
    report_breach(info->si_syscall);
    _exit(1);
}

constexpr std::uint32_t ip_low = offsetof(seccomp_data, instruction_pointer);
constexpr std::uint32_t ip_high = ip_low + 4;
constexpr std::uint32_t number = offsetof(seccomp_data, nr);
constexpr std::uint32_t first_argument_low = offsetof(seccomp_data, args);

// What starts a process, runs another program, leaves the child's process
// group or reaches into another process. fxhost's own code in the child
// makes none of these once the library is loaded, so whoever makes one (the
// library's code, or code of fxhost or the C library that it found and
// jumped to) traps: no process the library starts can outlive the check.
constexpr std::uint32_t never_allowed[] = {
    SYS_fork,    SYS_vfork, SYS_execve, SYS_execveat,         SYS_setsid,
    SYS_setpgid, SYS_tkill, SYS_ptrace, SYS_process_vm_readv, SYS_process_vm_writev};

sock_filter load(std::uint32_t at) {
    return {static_cast<std::uint16_t>(BPF_LD | BPF_W | BPF_ABS), 0, 0, at};
}
sock_filter jump(std::uint16_t test, std::uint32_t value, int if_true, int if_false) {
    return {static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), static_cast<std::uint8_t>(if_true),
            static_cast<std::uint8_t>(if_false), value};
}
sock_filter give(std::uint32_t verdict) {
    return {static_cast<std::uint16_t>(BPF_RET | BPF_K), 0, 0, verdict};
}

// System call `nr` traps; any other goes on.
void trap_call(std::vector<sock_filter>& p, std::uint32_t nr) {
    p.push_back(load(number));
    p.push_back(jump(BPF_JEQ, nr, 0, 1));
    p.push_back(give(SECCOMP_RET_TRAP));
}

// System call `nr` traps unless its first argument, as 32 bits, passes
// `test` against `value`.
void trap_call_unless(std::vector<sock_filter>& p, std::uint32_t nr, std::uint16_t test,
                      std::uint32_t value) {
    p.push_back(load(number));
    p.push_back(jump(BPF_JEQ, nr, 0, 3));
    p.push_back(load(first_argument_low));
    p.push_back(jump(test, value, 1, 0));
    p.push_back(give(SECCOMP_RET_TRAP));
}

// Whoever makes them: a thread may be started (clone with CLONE_THREAD),
// never a process; a signal may go to this process only. clone3 keeps its
// flags in memory, out of the filter's sight: it fails as unknown, and the C
// library then makes clone.
void trap_other_processes(std::vector<sock_filter>& p) {
    p.push_back(load(number));
    p.push_back(jump(BPF_JEQ, SYS_clone3, 0, 1));
    p.push_back(give(SECCOMP_RET_ERRNO | ENOSYS));
    trap_call_unless(p, SYS_clone, BPF_JSET, CLONE_THREAD);
    const auto self = static_cast<std::uint32_t>(getpid());
    trap_call_unless(p, SYS_kill, BPF_JEQ, self);
    trap_call_unless(p, SYS_tgkill, BPF_JEQ, self);
    for (const std::uint32_t nr : never_allowed) trap_call(p, nr);
}

// One range [start, end) inside one 4 GiB block: a system call made from
// it traps, any other goes on to the next range.
void trap_range(std::vector<sock_filter>& p, std::uint64_t start, std::uint64_t end) {
    const auto high = static_cast<std::uint32_t>(start >> 32);
    const auto low = static_cast<std::uint32_t>(start);
    const auto end_low = static_cast<std::uint32_t>(end);
    const bool to_block_end = (end >> 32) != high;  // end is the next block's start
    p.push_back(load(ip_high));
    p.push_back(jump(BPF_JEQ, high, 0, to_block_end ? 3 : 4));
    p.push_back(load(ip_low));
    p.push_back(jump(BPF_JGE, low, 0, to_block_end ? 1 : 2));
    if (!to_block_end) p.push_back(jump(BPF_JGE, end_low, 1, 0));
    p.push_back(give(SECCOMP_RET_TRAP));
}

}  // namespace

std::string forbid_system_calls(const fxhost::library& lib) {
    const auto ranges = lib.code_ranges();
    if (ranges.empty()) return "cannot find the library's code in memory";
    std::vector<sock_filter> p;
    p.push_back(load(offsetof(seccomp_data, arch)));
    p.push_back(jump(BPF_JEQ, AUDIT_ARCH_X86_64, 1, 0));
    p.push_back(give(SECCOMP_RET_KILL_PROCESS));
    trap_other_processes(p);
    for (auto [start, end] : ranges) {
        // Split at each 4 GiB boundary, which the comparisons of 32 bits
        // cannot cross.
        while (start < end) {
            const std::uint64_t block_end = (start | 0xFFFFFFFFull) + 1;
            const std::uint64_t stop = end < block_end ? end : block_end;
            trap_range(p, start, stop);
            start = stop;
        }
    }
    p.push_back(give(SECCOMP_RET_ALLOW));
    if (p.size() > BPF_MAXINSNS) return "the library's code lies in too many pieces";

    struct sigaction sa {};
    sa.sa_sigaction = on_forbidden_call;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGSYS, &sa, nullptr) != 0) return "cannot catch SIGSYS";
    sock_fprog program{static_cast<unsigned short>(p.size()), p.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return std::string("cannot forbid the library system calls: ") + std::strerror(errno);
    return {};
}

#else

std::string forbid_system_calls(const fxhost::library&) { return {}; }

#endif

}  // namespace fxtool
