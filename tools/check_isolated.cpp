#include "tools/check_isolated.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tools/format.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fxtool {

namespace {

// Passes the child's output through line by line, keeping its tally lines.
class output_reader {
public:
    void take(const char* p, std::size_t n) {
        pending_.append(p, n);
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
            line(std::string_view(pending_).substr(start, nl - start));
        pending_.erase(0, start);
    }
    // A last line without its end is shown, ended.
    void finish() {
        if (!pending_.empty()) line(pending_);
        pending_.clear();
    }
    const child_end& end() const { return end_; }
    child_end& end() { return end_; }

private:
    void line(std::string_view s) {
        if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
        if (s.substr(0, tally_prefix.size()) == tally_prefix) {
            std::istringstream in{std::string(s.substr(tally_prefix.size()))};
            int passed = 0, failed = 0, unloadable = 0, finished = 0;
            if (in >> passed >> failed >> unloadable >> finished) {
                end_.counted = {passed, failed, unloadable != 0};
                end_.finished = finished != 0;
                return;
            }
        }
        std::fwrite(s.data(), 1, s.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    std::string pending_;
    child_end end_;
};

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", s);
    return buf;
}

#if defined(_WIN32)

// Returns null for a code not listed, which the caller then words as a plain exit status.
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
            return "stack buffer overrun";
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
        // A path that does not fit is cut and the buffer's size returned, so only a smaller n
        // proves that it is whole. Otherwise the buffer doubles, from 260 to 520 and so on.
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// Makes the exception's code the exit status, from which the parent reads what happened.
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
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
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
    // Without this, an error box could hold the crashed child open until the timeout.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_with_exception_code);
    // The parent reads bytes: no line-end translation, no buffering.
    _setmode(_fileno(stdout), _O_BINARY);
    // Text printed just before a crash has then already left the process.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

child_end run_isolated(const std::function<void()>&, const std::wstring& child_args,
                       double timeout_seconds) {
    std::fflush(stdout);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        throw std::runtime_error("cannot make a pipe for the child process");
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    const std::wstring self = own_path();
    std::wstring command = L"\"" + self + L"\" " + child_args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        child_end e;
        e.trouble = "cannot start the child process (error " + std::to_string(GetLastError()) + ")";
        return e;
    }
    CloseHandle(pi.hThread);

    output_reader reader;
    std::thread pump([&] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) reader.take(buf, n);
        reader.finish();
    });
    const double ms = timeout_seconds * 1000.0;
    const DWORD wait_ms = ms >= 4.0e9 ? INFINITE - 1 : static_cast<DWORD>(ms);
    const bool timed_out = WaitForSingleObject(pi.hProcess, wait_ms) == WAIT_TIMEOUT;
    if (timed_out) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    pump.join();
    CloseHandle(read_end);

    child_end e = reader.end();
    if (timed_out) {
        e.finished = false;
        e.trouble = "did not finish within " + seconds_text(timeout_seconds) + " s, stopped";
    } else if (!e.finished) {
        const char* name = exception_name(code);
        e.trouble =
            name ? "ended by exception " + hex_number(code, 8) + " (" + name + ")"
                 : "exited with status " + std::to_string(code) + " before its checks were done";
    }
    return e;
}

#else

// Just widens the characters; run_isolated ignores its argument text on this platform.
std::wstring quoted_argument(std::string_view s) { return {s.begin(), s.end()}; }

// Nothing to set up: the parent learns of a crash from the wait status, and run_isolated itself
// turns off the child's buffering.
void end_quietly_on_crash() {}

child_end run_isolated(const std::function<void()>& work, const std::wstring&,
                       double timeout_seconds) {
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("cannot make a pipe for the child process");
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        work();
        std::fflush(stdout);
        _exit(0);
    }
    close(fds[1]);

    output_reader reader;
    std::thread pump([&] {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n > 0) {
                reader.take(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        reader.finish();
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
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pump.join();
    close(fds[0]);

    child_end e = reader.end();
    if (timed_out) {
        e.finished = false;
        e.trouble = "did not finish within " + seconds_text(timeout_seconds) + " s, stopped";
    } else if (!e.finished) {
        if (WIFSIGNALED(status)) {
            const int sig = WTERMSIG(status);
            const char* abbrev = sigabbrev_np(sig);
            e.trouble = "killed by signal " + std::to_string(sig) + " (" +
                        (abbrev ? "SIG" + std::string(abbrev) + ", " : std::string()) +
                        strsignal(sig) + ")";
        } else {
            e.trouble = "exited with status " +
                        std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status) +
                        " before its checks were done";
        }
    }
    return e;
}

#endif

}  // namespace fxtool
