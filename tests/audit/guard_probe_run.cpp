// Loads the guard probe library and calls it; exits 0 only when it behaved
// as the mode says:
//   guard_probe_run LIBRARY within    a write within the buffer returns
//   guard_probe_run LIBRARY overrun   a write over the canary reaches the
//                                     library's failure routine, not a return
//                                     through what it overwrote: on Linux a
//                                     trap (SIGILL); on Windows a fail-fast
//                                     that no handler sees, so that the
//                                     process (a child, run in mode
//                                     overrun-child) ends with
//                                     STATUS_STACK_BUFFER_OVERRUN
//   guard_probe_run LIBRARY guard     (Windows) the first start replaces the
//                                     placeholder guard, a second one keeps it
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

using start_fn = void (*)();
using overrun_fn = int (*)(std::uint32_t);
using guard_fn = std::uint64_t (*)();

#ifdef _WIN32
HMODULE library = nullptr;
void* symbol(const char* name) { return reinterpret_cast<void*>(GetProcAddress(library, name)); }
bool open_library(const char* path) { return (library = LoadLibraryA(path)) != nullptr; }

// A fail-fast reaches no handler; anything that does reach one is a fault
// the failure routine should have pre-empted, or one a host could resume.
LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
    std::printf("a handler saw exception 0x%lX\n",
                static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    std::fflush(stdout);
    ExitProcess(1);
}
void catch_faults() { AddVectoredExceptionHandler(1, on_exception); }

// Runs this program in mode overrun-child and expects it to end with
// STATUS_STACK_BUFFER_OVERRUN.
int run_overrun_child(const char* library_path) {
    char self[MAX_PATH];
    if (GetModuleFileNameA(nullptr, self, MAX_PATH) == 0) {
        std::puts("cannot find this program");
        return 1;
    }
    std::string command = std::string("\"") + self + "\" \"" + library_path + "\" overrun-child";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child)) {
        std::puts("cannot start the child");
        return 1;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    constexpr DWORD stack_buffer_overrun = 0xC0000409;
    std::printf("the child ended with 0x%lX%s\n", static_cast<unsigned long>(code),
                code == stack_buffer_overrun ? ": failed fast" : "");
    return code == stack_buffer_overrun ? 0 : 1;
}
#else
void* library = nullptr;
void* symbol(const char* name) { return dlsym(library, name); }
bool open_library(const char* path) { return (library = dlopen(path, RTLD_NOW)) != nullptr; }

void say_and_exit(const char* text, std::size_t length, int status) {
    (void)!write(1, text, length);
    _exit(status);
}
void on_trap(int) { say_and_exit("trapped\n", 8, 0); }
void on_fault(int) { say_and_exit("crashed elsewhere than the trap\n", 32, 1); }
void catch_faults() {
    signal(SIGILL, on_trap);
    signal(SIGSEGV, on_fault);
    signal(SIGBUS, on_fault);
}
#endif

template <typename F>
F entry(const char* name) {
    auto* address = symbol(name);
    if (address == nullptr) {
        std::printf("the probe exports no %s\n", name);
        std::exit(1);
    }
    return reinterpret_cast<F>(address);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::puts("usage: guard_probe_run LIBRARY within|overrun|guard");
        return 2;
    }
    const std::string mode = argv[2];
    if (!open_library(argv[1])) {
        std::printf("cannot load %s\n", argv[1]);
        return 1;
    }
    if (mode == "guard") {
        const auto guard = entry<guard_fn>("probe_guard");
        const auto before = guard();
        entry<start_fn>("probe_start")();
        const auto first = guard();
        entry<start_fn>("probe_start")();
        const auto second = guard();
        std::printf("guard before %llx, after the first start %llx, after the second %llx\n",
                    static_cast<unsigned long long>(before), static_cast<unsigned long long>(first),
                    static_cast<unsigned long long>(second));
        return first != before && first != 0 && second == first ? 0 : 1;
    }
#ifdef _WIN32
    if (mode == "overrun") {
        return run_overrun_child(argv[1]);
    }
#endif
    entry<start_fn>("probe_start")();
    const auto overrun = entry<overrun_fn>("probe_overrun");
    catch_faults();
    if (mode == "within") {
        std::printf("returned %d\n", overrun(16));
        return 0;
    }
    if (mode == "overrun" || mode == "overrun-child") {
        std::printf("returned %d: the overrun went unnoticed\n", overrun(64));
        return 1;
    }
    std::printf("unknown mode %s\n", mode.c_str());
    return 2;
}
