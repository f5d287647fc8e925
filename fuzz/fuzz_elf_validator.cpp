// The ELF validator on any bytes: it takes them or refuses them, without a
// read outside the input (ASan sees the fuzzer's exact buffer). What it
// takes under the library rules the system loader must then map and
// relocate without a fault, so each such file is loaded with dlopen in a
// child of its own: a signal there, a hang, or the loader ending the
// process (status 127 when it finds the file inconsistent) is a finding.
// The validator is compiled in without the instrumented build's allowance
// for the sanitizers' constructors, which would run code of the input.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "binfmt/validate.hpp"

namespace {

bool accepted(std::span<const std::uint8_t> file, bool foreign) {
    try {
        binfmt::validate_elf_image(file, {.allow_foreign = foreign});
        return true;
    } catch (const binfmt::refusal&) {
        return false;
    }
}

// What the child ends with when the loader refused the file with an error of
// its own: no fault, and no status the loader or the sanitizers end with.
constexpr int loader_refused = 3;

// In the child: the file, from memory, through the loader; 0 if it loaded.
[[noreturn]] void load(std::span<const std::uint8_t> file) {
    // A fault ends the child by its signal, not by the sanitizer's report
    // and its exit status of 1.
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        std::signal(signal, SIG_DFL);
    alarm(10);  // a loader that hangs ends with SIGALRM
    const int fd = memfd_create("accepted.so", 0);
    if (fd < 0) _exit(loader_refused);
    for (std::size_t done = 0; done < file.size();) {
        const ssize_t n = write(fd, file.data() + done, file.size() - done);
        if (n <= 0) _exit(loader_refused);
        done += static_cast<std::size_t>(n);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    _exit(dlopen(path, RTLD_NOW | RTLD_LOCAL) ? 0 : loader_refused);
}

void load_in_child(std::span<const std::uint8_t> file) {
    const pid_t child = fork();
    if (child < 0) return;
    if (child == 0) load(file);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == loader_refused))
        return;
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "a file the validator took ended its loader with signal %d\n",
                     WTERMSIG(status));
    else
        std::fprintf(stderr, "a file the validator took ended its loader with status %d\n",
                     WEXITSTATUS(status));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    if (accepted(file, false))
        load_in_child(file);
    else
        accepted(file, true);
    return 0;
}
