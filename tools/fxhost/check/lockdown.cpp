#include "tools/fxhost/check/lockdown.hpp"

#include <vector>

#include "tools/fxhost/check/report.hpp"

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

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
