#include "tools/fxhost/check/lockdown.hpp"

#include <exception>
#include <vector>

#include "reference/platform_digest.hpp"
#include "tools/fxhost/check/report.hpp"

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#endif

namespace fxhost {

#if defined(__linux__)

namespace {

void on_forbidden_call(int, siginfo_t* info, void*) {
    report_breach(info->si_syscall);
    _exit(1);
}

constexpr std::uint32_t ip_low = offsetof(seccomp_data, instruction_pointer);
constexpr std::uint32_t ip_high = ip_low + 4;
constexpr std::uint32_t number = offsetof(seccomp_data, nr);
// The low 32 bits of argument i: every argument tested here is an int or a
// set of flags whose bits tested lie there, as the kernel reads them.
constexpr std::uint32_t argument(int i) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * i);
}

// What the filter asks of an allowed call's arguments.
enum class when {
    always,
    readable_descriptor,  // argument 0 is one of io.readable
    writable_descriptor,  // argument 0 is one of io.writable
    not_executable,       // argument 2, the protection, lacks PROT_EXEC
    anonymous_memory,     // as not_executable, and argument 3 has MAP_ANONYMOUS
    new_thread,           // argument 0, the flags, has CLONE_THREAD
    not_sigsys,           // argument 0, the signal, is not SIGSYS
    this_process,         // argument 0 is this process's id
    unknown,              // fails with ENOSYS, as on a kernel without it
};

struct allowed_call {
    std::uint32_t nr;
    when test;
};

// An instrumented build's sanitizer runtime makes calls of its own in the
// child; they are allowed there only, and none is in a shipped build. (It
// probes whether memory is readable by writing it to a pipe it makes.)
#if defined(FX_INSTRUMENTED_BUILD)
constexpr bool instrumented = true;
#else
constexpr bool instrumented = false;
#endif

// Every call the child makes after the filter is in force, as measured
// under strace -f over the check suites (the child, its four-thread group,
// the stand-in processor's pass), and the few the C library makes on paths
// those runs did not take. One line, one reason. Memory is mapped and
// protected, never as code: the pages that can run stay the ones the loader
// made, whose library part the library-code rule covers. And only anonymous memory
// is mapped: a map of a descriptor would tell by its error which
// descriptors are open, and show what they hold.
constexpr allowed_call allowlist[] = {
    {SYS_read, when::readable_descriptor},  // the cases the parent sends
    {SYS_write, instrumented ? when::always : when::writable_descriptor},  // report, output
    {SYS_mmap, when::anonymous_memory},    // allocator, thread stacks, host's buffers
    {SYS_mprotect, when::not_executable},  // a thread stack's guard, allocator arenas
    {SYS_munmap, when::always},            // allocator, thread stacks
    {SYS_mremap, when::always},            // realloc of a block the allocator mapped alone
    {SYS_madvise, when::always},           // a thread's stack given back at its end
    {SYS_brk, when::always},               // allocator's main arena
    {SYS_futex, when::always},             // locks, thread joins
    {SYS_clone, when::new_thread},         // the four-thread group's threads
    {SYS_clone3, when::unknown},           // flags in memory: the C library falls back to clone
    {SYS_set_robust_list, when::always},   // a new thread's start
    {SYS_rseq, when::always},              // a new thread's start
    {SYS_rt_sigprocmask, when::always},    // thread start and exit, abort()
    {SYS_rt_sigaction, when::not_sigsys},  // the C library's own signal, at the first thread
    {SYS_rt_sigreturn, when::always},      // the stand-in processor's cpuid handler returns
    {SYS_gettid, when::always},            // abort(): the C library signals its own thread
    {SYS_getpid, when::always},            // abort(), likewise
    {SYS_tgkill, when::this_process},      // abort(), likewise
    {SYS_close, when::always},             // the library's sealed copy, let go at unload
    {SYS_exit, when::always},              // a thread's end
    {SYS_exit_group, when::always},        // the child's end
#if defined(FX_INSTRUMENTED_BUILD)
    {SYS_pipe2, when::always},              // the runtime's memory probe
    {SYS_sigaltstack, when::always},        // a thread's signal stack
    {SYS_sched_getaffinity, when::always},  // a new thread's record
    {SYS_sched_yield, when::always},        // its spin locks, when threads contend
#endif
};

sock_filter load(std::uint32_t at) {
    return {static_cast<std::uint16_t>(BPF_LD | BPF_W | BPF_ABS), 0, 0, at};
}
sock_filter jump(std::uint16_t test, std::uint32_t value, std::size_t if_true,
                 std::size_t if_false) {
    return {static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), static_cast<std::uint8_t>(if_true),
            static_cast<std::uint8_t>(if_false), value};
}
sock_filter give(std::uint32_t verdict) {
    return {static_cast<std::uint16_t>(BPF_RET | BPF_K), 0, 0, verdict};
}

// The instructions that decide an allowed call: each path ends in a verdict,
// so the accumulator they change is never read after.
std::vector<sock_filter> decide(when test, const allowed_descriptors& io) {
    const auto self = static_cast<std::uint32_t>(getpid());
    auto one_of = [](const std::vector<int>& fds) {
        std::vector<sock_filter> b{load(argument(0))};
        for (std::size_t i = 0; i < fds.size(); ++i)
            b.push_back(jump(BPF_JEQ, static_cast<std::uint32_t>(fds[i]), fds.size() - i, 0));
        b.push_back(give(SECCOMP_RET_TRAP));
        b.push_back(give(SECCOMP_RET_ALLOW));
        return b;
    };
    // Allowed where `op` of argument `i` against `value` gives `pass`.
    auto where = [](int i, std::uint16_t op, std::uint32_t value, bool pass) {
        return std::vector<sock_filter>{load(argument(i)), jump(op, value, pass, !pass),
                                        give(SECCOMP_RET_TRAP), give(SECCOMP_RET_ALLOW)};
    };
    switch (test) {
        case when::always:
            return {give(SECCOMP_RET_ALLOW)};
        case when::readable_descriptor:
            return one_of(io.readable);
        case when::writable_descriptor:
            return one_of(io.writable);
        case when::not_executable:
            return where(2, BPF_JSET, PROT_EXEC, false);
        case when::anonymous_memory: {
            std::vector<sock_filter> b{load(argument(2)), jump(BPF_JSET, PROT_EXEC, 2, 0)};
            const auto anonymous = where(3, BPF_JSET, MAP_ANONYMOUS, true);
            b.insert(b.end(), anonymous.begin(), anonymous.end());
            return b;
        }
        case when::new_thread:
            return where(0, BPF_JSET, CLONE_THREAD, true);
        case when::not_sigsys:
            return where(0, BPF_JEQ, SIGSYS, false);
        case when::this_process:
            return where(0, BPF_JEQ, self, true);
        case when::unknown:
            return {give(SECCOMP_RET_ERRNO | ENOSYS)};
    }
    return {give(SECCOMP_RET_TRAP)};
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

// Any system call from the library's code traps.
void trap_library_code(std::vector<sock_filter>& p, const standin::library& lib) {
    for (auto [start, end] : lib.code_ranges()) {
        // Split at each 4 GiB boundary, which the comparisons of 32 bits
        // cannot cross.
        while (start < end) {
            const std::uint64_t block_end = (start | 0xFFFFFFFFull) + 1;
            const std::uint64_t stop = end < block_end ? end : block_end;
            trap_range(p, start, stop);
            start = stop;
        }
    }
}

// The calls of the allowlist, each decided by its arguments; any other
// traps. Returns false if a decision is too long for the filter's jumps.
bool allow_listed(std::vector<sock_filter>& p, const allowed_descriptors& io) {
    p.push_back(load(number));
    for (const allowed_call& c : allowlist) {
        const std::vector<sock_filter> body = decide(c.test, io);
        if (body.size() > 255) return false;
        p.push_back(jump(BPF_JEQ, c.nr, 0, body.size()));
        p.insert(p.end(), body.begin(), body.end());
    }
    p.push_back(give(SECCOMP_RET_TRAP));
    return true;
}

// What fxhost's own code in the child would otherwise do lazily, with calls
// the filter forbids: the platform's digest code reads its configuration
// files on first use.
void settle_before_lockdown() {
    static constexpr std::uint8_t nothing[1] = {0};
    (void)fxref::md5({nothing, 0});
    (void)fxref::sha256({nothing, 0});
    (void)fxref::hmac_sha256({nothing, 0}, {nothing, 0});
}

bool valid(const std::vector<int>& fds) {
    for (const int fd : fds)
        if (fd < 0) return false;
    return fds.size() <= 64;
}

}  // namespace

std::string forbid_system_calls(const standin::library& lib, const allowed_descriptors& io) {
    if (lib.code_ranges().empty()) return "cannot find the library's code in memory";
    if (!valid(io.readable) || !valid(io.writable))
        return "the child's descriptors are not ones the filter can allow";
    std::vector<sock_filter> p;
    p.push_back(load(offsetof(seccomp_data, arch)));
    p.push_back(jump(BPF_JEQ, AUDIT_ARCH_X86_64, 1, 0));
    p.push_back(give(SECCOMP_RET_KILL_PROCESS));
    trap_library_code(p, lib);
    if (!allow_listed(p, io) || p.size() > BPF_MAXINSNS)
        return "the library's code lies in too many pieces";

    try {
        settle_before_lockdown();
    } catch (const std::exception& e) {
        return std::string("cannot prepare the platform's digests: ") + e.what();
    }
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

std::string forbid_system_calls(const standin::library&, const allowed_descriptors&) { return {}; }

#endif

}  // namespace fxhost
