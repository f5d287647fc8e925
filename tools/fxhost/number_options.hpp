// Range checks for floating-point options. CLI::Range lets NaN through (every
// comparison with NaN is false), and with it a time limit that never ends.
#pragma once

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fxtool {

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

}  // namespace fxtool
