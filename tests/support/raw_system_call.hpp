// Linux x86-64: a system call made by the code that holds this, with no C
// library between: what the hostile test libraries use to act from their own
// code.
#pragma once

#if defined(__linux__)
namespace fxtest {

inline long raw_system_call(long number, long a = 0, long b = 0, long c = 0) {
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c)
                 : "rcx", "r11", "memory");
    return result;
}

}  // namespace fxtest
#endif
