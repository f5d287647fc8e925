#include "tools/fxhost/check/isolated.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blackbox/wire.hpp"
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

namespace fxhost {

namespace {

using clock = std::chrono::steady_clock;
namespace wire = blackbox::wire;

std::string system_call_name(std::uint64_t n) {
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

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", s);
    return buf;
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

std::string breach_text(std::uint64_t number) {
    return "the library made system call " + std::to_string(number) + system_call_name(number) +
           ", which the library contract forbids";
}

// What the reader thread hands over: frames as they come, and how the pipe
// ended.
struct child_executor::impl {
    std::function<int()> groups_done;
    double timeout_seconds = 0;
    clock::time_point deadline;
    std::uint32_t next_id = 1;

    std::mutex m;
    std::condition_variable cv;
    std::deque<wire::frame> frames;
    bool ended = false;     // the observation pipe closed
    std::string malformed;  // a frame that cannot be one
    std::thread reader;

    // Over the child's life; the first of each kind is kept.
    std::string breach, past_cap, trouble;
    bool finished = false;

#if defined(_WIN32)
    HANDLE process = nullptr, job = nullptr, cases = nullptr, observations = nullptr;
    // A write to a child that reads no more blocks: at the deadline the
    // watchdog ends the job, which ends the write too.
    std::thread watchdog;
    bool watching = true;
    // The watchdog ended the job at the deadline: the child's end that the
    // pipe then shows is the timeout's, whatever exit status it left.
    std::atomic<bool> stopped_at_deadline = false;
#else
    // A process the library started outside the child's group may hold the
    // observation pipe open: the reader then stops when told, not at its end.
    std::atomic<bool> stop_reading{false};
    pid_t pid = -1;    // until it is waited for
    pid_t group = -1;  // its process group, ended whole at the end
    int cases = -1, observations = -1;
#endif

    void start(const serve_fn& serve, const std::wstring& child_args);
    bool write(const std::uint8_t* p, std::size_t n);
    void read_all();
    void close_cases();
    // Ends the child and its group or job.
    void end_all();
    // How the child ended, waiting for it until `until`; "" if it has not.
    std::string how_it_ended(clock::time_point until);

    void take(std::span<const std::uint8_t> b, wire::frame_reader& r) {
        std::lock_guard lock(m);
        if (!malformed.empty()) return;
        try {
            r.take(b);
            while (auto f = r.next()) frames.push_back(std::move(*f));
        } catch (const wire::wire_error& e) {
            malformed = e.what();
        }
        cv.notify_all();
    }
    void pipe_ended(const wire::frame_reader& r) {
        std::lock_guard lock(m);
        ended = true;
        if (malformed.empty() && r.partial()) malformed = "a frame cut short";
        cv.notify_all();
    }

    [[noreturn]] void fail(std::string why) {
        if (trouble.empty()) trouble = std::move(why);
        end_all();
        throw blackbox::execution_failure(overall());
    }
    std::string where() const { return " in group " + std::to_string(groups_done() + 1); }
    // The named failure: a forbidden system call or the cap first, since
    // the child's end follows from them.
    std::string overall() const {
        if (!breach.empty()) return breach;
        if (!past_cap.empty()) return past_cap;
        return trouble;
    }
    // Frames that come between answers: a breach or the allocator's cap.
    bool aside(const wire::frame& f) {
        try {
            if (f.kind == wire::frame_kind::breach) {
                if (breach.empty()) breach = breach_text(wire::decode_number(f.payload));
                return true;
            }
            if (f.kind == wire::frame_kind::past_cap) {
                if (past_cap.empty())
                    past_cap = "the library asked the host's allocator for more than its cap of " +
                               std::to_string(wire::decode_number(f.payload) >> 20) +
                               " MiB (--memory-cap)";
                return true;
            }
        } catch (const wire::wire_error& e) {
            fail(std::string("the child sent a malformed frame: ") + e.what());
        }
        return false;
    }

    blackbox::observation run(const blackbox::call_case& c) {
        if (finished || !trouble.empty()) throw blackbox::execution_failure(overall());
        const std::uint32_t id = next_id++;
        const blackbox::bytes frame =
            wire::encode_frame(wire::frame_kind::call, id, wire::encode_case(c));
        if (!write(frame.data(), frame.size())) {
            if (clock::now() >= deadline) time_out();
            child_gone(id);
        }
        for (;;) {
            std::unique_lock lock(m);
            if (!cv.wait_until(lock, deadline,
                               [&] { return !frames.empty() || ended || !malformed.empty(); })) {
                lock.unlock();
                time_out();
            }
            if (!malformed.empty()) {
                const std::string why = malformed;
                lock.unlock();
                fail("the child sent a malformed frame: " + why);
            }
            if (frames.empty()) {
                lock.unlock();
                child_gone(id);
            }
            wire::frame f = std::move(frames.front());
            frames.pop_front();
            lock.unlock();
            if (aside(f)) continue;
            if (f.kind != wire::frame_kind::observed)
                fail("the child sent a frame of a kind it never sends");
            if (f.id != id)
                fail("the child sent an answer to case " + std::to_string(f.id) +
                     ", which was not asked (case " + std::to_string(id) + " was)");
            try {
                return wire::decode_observation(f.payload);
            } catch (const wire::wire_error& e) {
                fail("the child sent a malformed answer to case " + std::to_string(id) + ": " +
                     e.what());
            }
        }
    }

    bool ended_by_watchdog() const {
#if defined(_WIN32)
        return stopped_at_deadline;
#else
        return false;
#endif
    }

    [[noreturn]] void time_out() {
        fail("did not finish within " + seconds_text(timeout_seconds) + " s, stopped");
    }

    [[noreturn]] void child_gone(std::uint32_t id) {
        // The pipe closed first: the child ended, or is ending.
        const std::string how =
            how_it_ended(std::min(deadline, clock::now() + std::chrono::seconds(2)));
        if (ended_by_watchdog() || (how.empty() && clock::now() >= deadline)) time_out();
        fail((how.empty() ? "closed its observation pipe" : how) + where() +
             ", before answering case " + std::to_string(id));
    }
};

child_executor::child_executor(const serve_fn& serve, const std::wstring& child_args,
                               double timeout_seconds, std::function<int()> groups_done)
    : p_(std::make_unique<impl>()) {
    p_->groups_done = std::move(groups_done);
    p_->timeout_seconds = timeout_seconds;
    p_->deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                      std::chrono::duration<double>(timeout_seconds));
    p_->start(serve, child_args);
    p_->reader = std::thread([this] { p_->read_all(); });
}

child_executor::~child_executor() { finish(); }

blackbox::observation child_executor::run(const blackbox::call_case& c) { return p_->run(c); }

std::string child_executor::finish() {
    if (!p_->finished) {
        p_->finished = true;
        // The case pipe's end tells the child to end; whatever is left of
        // it goes with its group or job after a moment.
        p_->close_cases();
        if (p_->trouble.empty())
            p_->how_it_ended(std::min(p_->deadline, clock::now() + std::chrono::seconds(2)));
        p_->end_all();
        if (p_->reader.joinable()) p_->reader.join();
        std::lock_guard lock(p_->m);
        while (!p_->frames.empty()) {
            wire::frame f = std::move(p_->frames.front());
            p_->frames.pop_front();
            if (f.kind == wire::frame_kind::breach || f.kind == wire::frame_kind::past_cap) {
                try {
                    p_->aside(f);
                } catch (const blackbox::execution_failure&) {
                }
            } else if (p_->trouble.empty()) {
                p_->trouble = "the child sent what was not asked for after its last case";
            }
        }
    }
    return p_->overall();
}

#if defined(_WIN32)

std::wstring quoted_argument(std::string_view s) {
    // The rules of CommandLineToArgvW: backslashes are literal unless they
    // come before a quote, where each pair gives one.
    const std::wstring w = standin::wide_of(s);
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

namespace {

// The child's ends of its two pipes, which fxhost holds until the child is
// started.
struct child_ends {
    HANDLE case_read = nullptr, obs_write = nullptr;
};

// The child is not started: its ends are closed, and why goes with the
// system's error.
[[noreturn]] void not_started(const child_ends& ends, const std::string& why) {
    const DWORD err = GetLastError();
    CloseHandle(ends.case_read);
    CloseHandle(ends.obs_write);
    throw std::runtime_error(why + " (error " + std::to_string(err) + ")");
}

// The case and observation pipes, each with only the child's end
// inheritable; fxhost's ends go to cases and observations.
child_ends make_pipes(HANDLE& cases, HANDLE& observations) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE case_read = nullptr, case_write = nullptr, obs_read = nullptr, obs_write = nullptr;
    if (!CreatePipe(&case_read, &case_write, &inherit, 0))
        throw std::runtime_error("cannot make a pipe for the child process");
    if (!CreatePipe(&obs_read, &obs_write, &inherit, 1 << 16)) {
        CloseHandle(case_read);
        CloseHandle(case_write);
        throw std::runtime_error("cannot make a pipe for the child process");
    }
    SetHandleInformation(case_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(obs_read, HANDLE_FLAG_INHERIT, 0);
    cases = case_write;
    observations = obs_read;
    return {case_read, obs_write};
}

// The child ends with the job, and can start no process of its own: the
// job holds one process at most (under Wine a raw Linux fork escapes any
// job). A child that could outlive it is not started.
void make_job(HANDLE& job, const child_ends& ends) {
    job = CreateJobObjectW(nullptr, nullptr);
    if (!job) not_started(ends, "cannot make a job object for the child process");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        not_started(ends, "cannot make the child's job end it with the check");
}

// The attribute list that has the child inherit `inherited` and nothing
// else of fxhost's, in room; the caller deletes it.
LPPROC_THREAD_ATTRIBUTE_LIST inherit_only(HANDLE (&inherited)[2], std::vector<unsigned char>& room,
                                          const child_ends& ends) {
    SIZE_T attributes_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
    room.resize(attributes_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(room.data());
    if (attributes_size == 0 ||
        !InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size))
        not_started(ends, "cannot list the handles the child may inherit");
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        DeleteProcThreadAttributeList(attributes);
        not_started(ends, "cannot list the handles the child may inherit");
    }
    return attributes;
}

// fxhost itself, suspended, as the child of one library on the given pipe
// ends; the attribute list is deleted either way.
PROCESS_INFORMATION create_child(const std::wstring& child_args,
                                 LPPROC_THREAD_ATTRIBUTE_LIST attributes, const child_ends& ends) {
    const std::wstring self = own_path();
    std::wstring command = L"\"" + self + L"\" check --in-child --case-handle " +
                           std::to_wstring(reinterpret_cast<std::uintptr_t>(ends.case_read)) +
                           L" --observation-handle " +
                           std::to_wstring(reinterpret_cast<std::uintptr_t>(ends.obs_write)) +
                           L" " + child_args;
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nullptr;
    si.StartupInfo.hStdOutput = nullptr;
    si.StartupInfo.hStdError = nullptr;
    si.lpAttributeList = attributes;
    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                       nullptr, &si.StartupInfo, &pi);
    const DWORD start_error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!started) {
        SetLastError(start_error);
        not_started(ends, "cannot start the child process");
    }
    return pi;
}

// The suspended child into its job, or ended before it runs.
void put_in_job(HANDLE job, const PROCESS_INFORMATION& pi, const child_ends& ends) {
    if (AssignProcessToJobObject(job, pi.hProcess)) return;
    const DWORD err = GetLastError();
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    SetLastError(err);
    not_started(ends, "cannot put the child process in its job");
}

}  // namespace

void child_executor::impl::start(const serve_fn&, const std::wstring& child_args) {
    std::fflush(stdout);
    const child_ends ends = make_pipes(cases, observations);
    make_job(job, ends);
    HANDLE inherited[] = {ends.case_read, ends.obs_write};
    std::vector<unsigned char> attributes_room;
    const PROCESS_INFORMATION pi =
        create_child(child_args, inherit_only(inherited, attributes_room, ends), ends);
    put_in_job(job, pi, ends);
    CloseHandle(ends.case_read);
    CloseHandle(ends.obs_write);
    process = pi.hProcess;
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    watchdog = std::thread([this] {
        std::unique_lock lock(m);
        if (!cv.wait_until(lock, deadline, [&] { return !watching; })) {
            stopped_at_deadline = true;
            TerminateJobObject(job, 1);
        }
    });
}

bool child_executor::impl::write(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        DWORD written = 0;
        const DWORD chunk = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
        if (!cases || !WriteFile(cases, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        n -= written;
    }
    return true;
}

void child_executor::impl::read_all() {
    wire::frame_reader r;
    std::uint8_t buf[1 << 16];
    DWORD n = 0;
    while (ReadFile(observations, buf, sizeof buf, &n, nullptr) && n > 0) take({buf, n}, r);
    pipe_ended(r);
}

void child_executor::impl::close_cases() {
    if (cases) CloseHandle(std::exchange(cases, nullptr));
}

void child_executor::impl::end_all() {
    // Whatever the child started goes with it, and with it the last holders
    // of the pipes' write ends.
    close_cases();
    if (job) TerminateJobObject(job, 1);
    if (watchdog.joinable()) {
        {
            std::lock_guard lock(m);
            watching = false;
        }
        cv.notify_all();
        watchdog.join();
    }
    if (process) {
        WaitForSingleObject(process, INFINITE);
        CloseHandle(std::exchange(process, nullptr));
    }
    if (job) CloseHandle(std::exchange(job, nullptr));
    if (reader.joinable() && std::this_thread::get_id() != reader.get_id()) reader.join();
    if (observations) CloseHandle(std::exchange(observations, nullptr));
}

std::string child_executor::impl::how_it_ended(clock::time_point until) {
    if (!process) return {};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
    if (WaitForSingleObject(process, static_cast<DWORD>(std::max<long long>(left.count(), 0))) !=
        WAIT_OBJECT_0)
        return {};
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    const char* name = exception_name(code);
    return name ? "ended by exception " + hex_number(code, 8) + " (" + name + ")"
                : "exited with status " + std::to_string(code) + " before its checks were done";
}

bool is_pipe(std::int64_t handle) {
    const HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
    return handle > 0 && GetFileType(h) == FILE_TYPE_PIPE;
}

#else

std::wstring quoted_argument(std::string_view s) { return {s.begin(), s.end()}; }

void end_quietly_on_crash() {}

void child_executor::impl::start(const serve_fn& serve, const std::wstring&) {
    std::fflush(stdout);
    std::fflush(stderr);
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for the child process");
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]);
        close(down[1]);
        throw std::runtime_error("cannot make a pipe for the child process");
    }
    const pid_t child = fork();
    if (child < 0) {
        for (int fd : {down[0], down[1], up[0], up[1]}) close(fd);
        throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        // A process group of its own, which the parent ends whole. The
        // child writes on its observation pipe and nowhere else: its
        // output and errors (a sanitizer's report among them) go nowhere,
        // and the parent says what happened.
        setpgid(0, 0);
        close(down[1]);
        close(up[0]);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
        _exit(serve(down[0], up[1]));
    }
    setpgid(child, child);  // (either side may win the race; both ask the same)
    close(down[0]);
    close(up[1]);
    pid = child;
    group = child;
    cases = down[1];
    observations = up[0];
    // A child gone leaves the pipe without a reader: a write then fails
    // instead of ending fxhost.
    signal(SIGPIPE, SIG_IGN);
}

bool child_executor::impl::write(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        if (cases < 0) return false;
        pollfd f{cases, POLLOUT, 0};
        if (clock::now() >= deadline) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (poll(&f, 1, static_cast<int>(std::clamp<long long>(left, 1, 1000))) <= 0) continue;
        const ssize_t w = ::write(cases, p, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void child_executor::impl::read_all() {
    wire::frame_reader r;
    std::vector<std::uint8_t> buf(1 << 16);
    while (!stop_reading.load()) {
        pollfd f{observations, POLLIN, 0};
        const int ready = poll(&f, 1, 20);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = read(observations, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        take({buf.data(), static_cast<std::size_t>(n)}, r);
    }
    pipe_ended(r);
}

void child_executor::impl::close_cases() {
    if (cases >= 0) close(std::exchange(cases, -1));
}

void child_executor::impl::end_all() {
    // Whatever the child left behind in its group goes too, and with it the
    // last holders of the pipes' write ends.
    close_cases();
    if (group > 0) kill(-group, SIGKILL);
    if (pid > 0) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    if (group > 0) kill(-std::exchange(group, -1), SIGKILL);
    if (reader.joinable() && std::this_thread::get_id() != reader.get_id()) {
        // What is still in the pipe is read for a moment more, and no longer.
        const auto grace = clock::now() + std::chrono::seconds(1);
        std::unique_lock lock(m);
        cv.wait_until(lock, grace, [&] { return ended; });
        lock.unlock();
        stop_reading = true;
        reader.join();
    }
    if (observations >= 0) close(std::exchange(observations, -1));
}

std::string child_executor::impl::how_it_ended(clock::time_point until) {
    if (pid <= 0) return {};
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return {};
        if (clock::now() >= until) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid = -1;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* abbrev = sigabbrev_np(sig);
        return "killed by signal " + std::to_string(sig) + " (" +
               (abbrev ? "SIG" + std::string(abbrev) + ", " : std::string()) + strsignal(sig) + ")";
    }
    return "exited with status " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status) +
           " before its checks were done";
}

bool is_pipe(std::int64_t handle) {
    struct stat st {};
    return handle >= 0 && handle <= 1 << 20 && fstat(static_cast<int>(handle), &st) == 0 &&
           S_ISFIFO(st.st_mode);
}

#endif

}  // namespace fxhost
