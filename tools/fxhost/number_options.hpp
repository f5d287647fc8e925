// Range checks for number options. CLI::Range lets NaN through (every
// comparison with NaN is false), and with it a time limit that never ends;
// and it calls whatever it cannot convert "not in range", so that 1e3 or
// 64abc for a count would read as a number too large.
#pragma once

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fxhost {

// A finite number from lo to hi.
inline CLI::Validator finite_range(double lo, double hi) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%g, %g]", lo, hi);
    const std::string range = buf;
    return CLI::Validator(
        [lo, hi, range](std::string& s) -> std::string {
            char* end = nullptr;
            const double x = std::strtod(s.c_str(), &end);
            if (s.empty() || end != s.c_str() + s.size()) return "not a number: " + s;
            if (!std::isfinite(x)) return "not a finite number: " + s;
            if (x < lo || x > hi) return "value " + s + " not in " + range;
            return {};
        },
        "NUMBER in " + range);
}

// A whole number from lo to hi, in decimal.
inline CLI::Validator integer_range(long long lo, long long hi) {
    const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& s) -> std::string {
            char* end = nullptr;
            errno = 0;
            const long long x = std::strtoll(s.c_str(), &end, 10);
            if (s.empty() || end != s.c_str() + s.size()) {
                std::strtod(s.c_str(), &end);
                const bool real = !s.empty() && end == s.c_str() + s.size();
                return (real ? "not a whole number: " : "not a number: ") + s;
            }
            if (errno == ERANGE || x < lo || x > hi) return "value " + s + " not in " + range;
            return {};
        },
        "INTEGER in " + range);
}

}  // namespace fxhost
