// fxhost check's report: checks counted by group, one line per group, and
// the tally over all libraries.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fxtool {

struct tally {
    int passed = 0;
    int failed = 0;
    bool unloadable = false;  // a library could not be loaded or was refused
};

// Each library is checked in a child process (check_isolated.hpp), which
// prints after each group a line of this prefix and its tally so far:
// passed, failed, unloadable, and 1 on its last line (finished). The parent
// keeps these lines to itself.
inline constexpr std::string_view tally_prefix = "fxhost-check-tally ";
void print_tally(const tally& t, bool finished = false);

// One group of checks, reported on one line.
class group_checks {
public:
    explicit group_checks(std::string title) : title_(std::move(title)) {}

    bool expect(bool ok, const std::string& what) {
        if (ok)
            ++passed_;
        else
            failures_.push_back(what);
        return ok;
    }
    bool ok() const { return failures_.empty(); }

    // Prints the line, adds the group's checks to t and prints the tally.
    void report(tally& t) const;
    // The same without the tally line.
    void report_line(tally& t) const;

private:
    std::string title_;
    int passed_ = 0;
    std::vector<std::string> failures_;
};

}  // namespace fxtool
