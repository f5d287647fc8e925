#include "tools/fxhost/check/isolated.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/loader/utf8.hpp"
#include "tools/fxhost/format.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fxtool {

namespace {

// Passes the child's output through line by line, or keeps the lines for
// check --json. Each byte is looked at once, and a line longer than
// longest_line is shown in pieces of that length: the child's output costs
// the parent linear time and bounded room (what is kept too: a group's line
// with every failure may be long, but what passes kept_limit is left out,
// and the last line kept says so).
class output_reader {
public:
    explicit output_reader(std::vector<std::string>* kept)
        : kept_(kept), longest_line(kept ? std::size_t{1} << 20 : 4096) {}
    void take(const char* p, std::size_t n) {
        for (const char* end = p + n; p < end;) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
            const char* stop = nl ? nl : end;
            while (p < stop) {
                const std::size_t room = longest_line - pending_.size();
                const std::size_t k = std::min<std::size_t>(room, stop - p);
                pending_.append(p, k);
                p += k;
                if (pending_.size() == longest_line) flush();
            }
            if (nl) {
                flush();
                p = nl + 1;
            }
        }
    }
    // A last line without its end is shown, ended.
    void finish() {
        if (!pending_.empty()) flush();
    }

private:
    static constexpr std::size_t kept_limit = std::size_t{64} << 20;
    void flush() {
        std::string_view s = pending_;
        if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
        if (kept_) {
            if (kept_bytes_ <= kept_limit) {
                kept_bytes_ += s.size();
                kept_->emplace_back(kept_bytes_ > kept_limit ? std::string_view(output_cut) : s);
            }
            pending_.clear();
            return;
        }
        std::fwrite(s.data(), 1, s.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        pending_.clear();
    }
    std::vector<std::string>* kept_;
    const std::size_t longest_line;
    std::size_t kept_bytes_ = 0;
    std::string pending_;
};

// Reads the child's report (report.hpp) and counts its checks only as
// far as the report is whole: groups numbered from 1 without a gap, then the
// last line, whose totals agree with the groups'. Anything else ends the
// count, with the reason.
class report_reader {
public:
    void take(const char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] == '\n') {
                line(pending_);
                pending_.clear();
            } else if (pending_.size() < longest_line) {
                pending_ += p[i];
            } else if (broken_.empty()) {
                broken_ = "its report has a line longer than any it writes";
            }
        }
    }
    void finish() {
        if (!pending_.empty()) line(pending_);
        pending_.clear();
    }
    // The groups the report holds: a child that ended early ended in the
    // next one.
    int groups() const { return groups_; }
    child_end end() const {
        child_end e;
        e.counted = counted_;
        e.finished = done_ && broken_.empty() && breach_.empty() && past_cap_.empty();
        e.trouble = !breach_.empty() ? breach_ : !past_cap_.empty() ? past_cap_ : broken_;
        return e;
    }

private:
    static constexpr std::size_t longest_line = 128;

    static bool numbers(std::string_view s, std::vector<long long>& out) {
        out.clear();
        while (!s.empty()) {
            if (s.front() != ' ') return false;
            s.remove_prefix(1);
            long long v = 0;
            const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            if (ec != std::errc() || ptr == s.data() || v < 0 || v > 1000000000) return false;
            out.push_back(v);
            s.remove_prefix(static_cast<std::size_t>(ptr - s.data()));
        }
        return true;
    }

    void line(std::string_view s) {
        if (!broken_.empty() || !breach_.empty()) return;
        std::vector<long long> v;
        auto word = [&](std::string_view w) {
            return s.substr(0, w.size()) == w && numbers(s.substr(w.size()), v);
        };
        if (done_) {
            broken_ = "its report goes on after its last line";
        } else if (word(report_group_word) && v.size() == 3) {
            if (v[0] != groups_ + 1) {
                broken_ = "its report skips or repeats a group";
                return;
            }
            ++groups_;
            counted_.passed += static_cast<int>(v[1]);
            counted_.failed += static_cast<int>(v[2]);
        } else if (word(report_done_word) && v.size() == 5) {
            if (v[0] != groups_ || v[1] != counted_.passed || v[2] != counted_.failed || v[3] > 1 ||
                v[4] > 1) {
                broken_ = "its report's totals do not agree with its groups";
                return;
            }
            counted_.unloadable = v[3] == 1;
            counted_.md5_engines = v[4] == 1;
            done_ = true;
        } else if (word(report_past_cap_word) && v.size() == 1) {
            past_cap_ = "the library asked the host's allocator for more than its cap of " +
                        std::to_string(v[0]) + " MiB (--memory-cap)";
        } else if (word(report_breach_word) && v.size() == 1) {
            breach_ = "the library made system call " + std::to_string(v[0]) +
                      system_call_name(v[0]) + ", which the library contract forbids";
        } else {
            broken_ = "its report has a line it never writes";
        }
    }

    static std::string system_call_name(long long n) {
        switch (n) {
            case 0:
                return " (read)";
            case 1:
                return " (write)";
            case 39:
                return " (getpid)";
            case 56:
                return " (clone)";
            case 57:
                return " (fork)";
            case 58:
                return " (vfork)";
            case 59:
                return " (execve)";
            case 60:
                return " (exit)";
            case 62:
                return " (kill)";
            case 101:
                return " (ptrace)";
            case 109:
                return " (setpgid)";
            case 112:
                return " (setsid)";
            case 200:
                return " (tkill)";
            case 234:
                return " (tgkill)";
            case 310:
                return " (process_vm_readv)";
            case 311:
                return " (process_vm_writev)";
            case 322:
                return " (execveat)";
            case 231:
                return " (exit_group)";
            default:
                return "";
        }
    }

    std::string pending_;
    int groups_ = 0;
    tally counted_;
    bool done_ = false;
    std::string broken_, breach_, past_cap_;
};

// What the report says, with how the process ended when the report does
// not say it finished.
child_end judged(const report_reader& report, bool timed_out, double timeout_seconds,
                 const std::string& how_it_ended);

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", s);
    return buf;
}

child_end judged(const report_reader& report, bool timed_out, double timeout_seconds,
                 const std::string& how_it_ended) {
    child_end e = report.end();
    if (timed_out) {
        e.finished = false;
        e.trouble = "did not finish within " + seconds_text(timeout_seconds) + " s, stopped";
    } else if (!e.finished && e.trouble.empty()) {
        e.trouble = how_it_ended;
    }
    return e;
}

#if defined(_WIN32)

const char* exception_name(DWORD code) {
    switch (code) {
        case 0xC0000005:
            return "access violation";
        case 0xC000001D:
            return "illegal instruction";
        case 0xC0000096:
            return "privileged instruction";
        case 0xC0000094:
            return "integer division by zero";
        case 0xC0000095:
            return "integer overflow";
        case 0xC00000FD:
            return "stack overflow";
        case 0xC0000409:
            return "a fail-fast: a stack buffer overrun or a call the guard stopped";
        case 0xC0000006:
            return "page fault in a mapped file";
        case 0x80000003:
            return "breakpoint";
        case 0x80000004:
            return "single step";
        case 0x80000002:
            return "misaligned data";
        default:
            return nullptr;
    }
}

std::wstring own_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) throw std::runtime_error("cannot find the running executable");
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS* e) {
    TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

#endif

}  // namespace

#if defined(_WIN32)

std::wstring quoted_argument(std::string_view s) {
    // The rules of CommandLineToArgvW: backslashes are literal unless they
    // come before a quote, where each pair gives one.
    const std::wstring w = fxhost::wide_of(s);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : w) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

void end_quietly_on_crash() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // A fail-fast passes by every handler to Windows Error Reporting, whose
    // dialog would hold the child until the check's timeout: none is shown,
    // so that the child ends at once with the fail-fast's status.
    using wer_set_flags_fn = HRESULT(WINAPI*)(DWORD);
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
        if (const FARPROC f = GetProcAddress(kernel, "WerSetFlags"))
            reinterpret_cast<wer_set_flags_fn>(reinterpret_cast<void (*)()>(f))(
                0x20 /* WER_FAULT_REPORTING_NO_UI */);
    SetUnhandledExceptionFilter(end_with_exception_code);
    // The parent reads bytes: no line-end translation, no buffering.
    _setmode(_fileno(stdout), _O_BINARY);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

// Reads a pipe to its end, handing each piece to take.
template <class Reader>
std::thread reading(HANDLE pipe, Reader& reader) {
    return std::thread([pipe, &reader] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) reader.take(buf, n);
        reader.finish();
    });
}

child_end run_isolated(const std::function<void()>&, const std::wstring& child_args,
                       double timeout_seconds, std::vector<std::string>* kept) {
    std::fflush(stdout);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, report_read = nullptr, report_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0))
        throw std::runtime_error("cannot make a pipe for the child process");
    if (!CreatePipe(&report_read, &report_write, &inherit, 0)) {
        CloseHandle(out_read);
        CloseHandle(out_write);
        throw std::runtime_error("cannot make a pipe for the child process");
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(report_read, HANDLE_FLAG_INHERIT, 0);

    auto close_pipes = [&] {
        for (HANDLE h : {out_read, out_write, report_read, report_write})
            if (h) CloseHandle(h);
    };
    auto not_started = [&](const std::string& why) {
        const DWORD err = GetLastError();
        close_pipes();
        child_end e;
        e.trouble = why + " (error " + std::to_string(err) + ")";
        return e;
    };

    // The child ends with the job, and can start no process of its own: the
    // job holds one process at most (under Wine a raw Linux fork escapes any
    // job). A child that could outlive it is not started.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return not_started("cannot make a job object for the child process");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return not_started("cannot make the child's job end it with the check");
    }

    // The child inherits its two pipe ends and nothing else of fxhost's.
    HANDLE inherited[] = {out_write, report_write};
    SIZE_T attributes_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
    std::vector<unsigned char> attributes_room(attributes_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_room.data());
    if (attributes_size == 0 ||
        !InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size)) {
        CloseHandle(job);
        return not_started("cannot list the handles the child may inherit");
    }
    const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                  inherited, sizeof inherited, nullptr, nullptr);
    if (!listed) {
        DeleteProcThreadAttributeList(attributes);
        CloseHandle(job);
        return not_started("cannot list the handles the child may inherit");
    }

    const std::wstring self = own_path();
    std::wstring command = L"\"" + self + L"\" check --in-child --report-handle " +
                           std::to_wstring(reinterpret_cast<std::uintptr_t>(report_write)) + L" " +
                           child_args;
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nullptr;
    si.StartupInfo.hStdOutput = out_write;
    si.StartupInfo.hStdError = out_write;
    si.lpAttributeList = attributes;
    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                       nullptr, &si.StartupInfo, &pi);
    const DWORD start_error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    CloseHandle(std::exchange(out_write, nullptr));
    CloseHandle(std::exchange(report_write, nullptr));
    if (!started) {
        CloseHandle(job);
        SetLastError(start_error);
        return not_started("cannot start the child process");
    }
    if (!AssignProcessToJobObject(job, pi.hProcess)) {
        const DWORD err = GetLastError();
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        CloseHandle(job);
        SetLastError(err);
        return not_started("cannot put the child process in its job");
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);

    output_reader output(kept);
    report_reader report;
    std::thread output_pump = reading(out_read, output);
    std::thread report_pump = reading(report_read, report);
    const double ms = timeout_seconds * 1000.0;
    const DWORD wait_ms = ms >= 4.0e9 ? INFINITE - 1 : static_cast<DWORD>(ms);
    const bool timed_out = WaitForSingleObject(pi.hProcess, wait_ms) == WAIT_TIMEOUT;
    // Whatever the child started goes with it, and with it the last holders
    // of the pipes' write ends.
    TerminateJobObject(job, 1);
    if (timed_out) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    output_pump.join();
    report_pump.join();
    CloseHandle(out_read);
    CloseHandle(report_read);
    CloseHandle(job);

    const char* name = exception_name(code);
    const std::string where = " in group " + std::to_string(report.groups() + 1);
    return judged(report, timed_out, timeout_seconds,
                  name ? "ended by exception " + hex_number(code, 8) + " (" + name + ")" + where
                       : "exited with status " + std::to_string(code) +
                             " before its checks were done" + where);
}

bool take_report_channel(std::int64_t handle) {
    const HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
    if (handle <= 0 || GetFileType(h) != FILE_TYPE_PIPE) return false;
    set_report_channel(static_cast<std::intptr_t>(handle));
    return true;
}

#else

std::wstring quoted_argument(std::string_view s) { return {s.begin(), s.end()}; }

void end_quietly_on_crash() {}

child_end run_isolated(const std::function<void()>& work, const std::wstring&,
                       double timeout_seconds, std::vector<std::string>* kept) {
    std::fflush(stdout);
    std::fflush(stderr);
    int out[2], rep[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for the child process");
    if (pipe2(rep, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("cannot make a pipe for the child process");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], rep[0], rep[1]}) close(fd);
        throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // A process group of its own, which the parent ends whole.
        setpgid(0, 0);
        close(out[0]);
        close(rep[0]);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[1]);
        set_report_channel(rep[1]);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        work();
        std::fflush(stdout);
        _exit(0);
    }
    setpgid(pid, pid);  // (either side may win the race; both ask the same)
    close(out[1]);
    close(rep[1]);

    output_reader output(kept);
    report_reader report;
    std::atomic<bool> stop{false}, pumped{false};
    std::thread pump([&] {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {rep[0], POLLIN, 0}};
        char buf[4096];
        int open_ends = 2;
        while (open_ends > 0 && !stop.load()) {
            if (poll(fds, 2, 20) < 0 && errno != EINTR) break;
            for (auto& f : fds) {
                if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = read(f.fd, buf, sizeof buf);
                if (n > 0) {
                    if (f.fd == out[0])
                        output.take(buf, static_cast<std::size_t>(n));
                    else
                        report.take(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    f.fd = -1;
                    --open_ends;
                }
            }
        }
        output.finish();
        report.finish();
        pumped = true;
    });
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(timeout_seconds));
    int status = 0;
    bool timed_out = false;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Whatever the child left behind in its group goes too; what is still in
    // the pipes is read for a moment more, and no longer.
    kill(-pid, SIGKILL);
    const auto grace = clock::now() + std::chrono::seconds(1);
    while (!pumped.load() && clock::now() < grace)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop = true;
    pump.join();
    close(out[0]);
    close(rep[0]);

    std::string how;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* abbrev = sigabbrev_np(sig);
        how = "killed by signal " + std::to_string(sig) + " (" +
              (abbrev ? "SIG" + std::string(abbrev) + ", " : std::string()) + strsignal(sig) + ")";
    } else {
        how = "exited with status " +
              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status) +
              " before its checks were done";
    }
    return judged(report, timed_out, timeout_seconds, how);
}

bool take_report_channel(std::int64_t handle) {
    struct stat st {};
    if (handle < 0 || handle > 1 << 20 || fstat(static_cast<int>(handle), &st) != 0 ||
        !S_ISFIFO(st.st_mode))
        return false;
    set_report_channel(static_cast<std::intptr_t>(handle));
    return true;
}

#endif

}  // namespace fxtool
