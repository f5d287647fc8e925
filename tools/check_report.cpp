/*
 * Turns a group's collected results into one printed line and adds them to the running tally,
 * which is then printed for the parent process to read.
 */
#include "tools/check_report.hpp"

#include <cstdio>

#include "tools/format.hpp"

namespace fxtool {

void print_tally(const tally& t, bool finished) {
    std::printf("%.*s%d %d %d %d\n", static_cast<int>(tally_prefix.size()), tally_prefix.data(),
                t.passed, t.failed, t.unloadable ? 1 : 0, finished ? 1 : 0);
    // Flushed, so that a crash just after loses nothing.
    std::fflush(stdout);
}

void group_checks::report(tally& t) const {
    // Must come first: it adds the group's counts to t, which print_tally then prints.
    report_line(t);
    print_tally(t);
}

void group_checks::report_line(tally& t) const {
    // Added on each call, so reporting a group twice would count it twice.
    t.passed += passed_;
    t.failed += static_cast<int>(failures_.size());
    const int total = passed_ + static_cast<int>(failures_.size());
    if (ok()) {
        std::printf("  ok    %s (%s)\n", title_.c_str(), plural(total, "check", "checks").c_str());
        return;
    }
    // The first few failures say enough to start looking.
    constexpr std::size_t shown = 3;
    std::string what;
    for (std::size_t i = 0; i < failures_.size() && i < shown; ++i)
        what += (i ? "; " : "") + failures_[i];
    // Five failures print as three texts and "and 2 more".
    if (failures_.size() > shown)
        what += "; and " + std::to_string(failures_.size() - shown) + " more";
    std::printf("  FAIL  %s (%zu of %d failed): %s\n", title_.c_str(), failures_.size(), total,
                what.c_str());
}

}  // namespace fxtool
