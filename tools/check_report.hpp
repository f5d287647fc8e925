// fxhost check's report: checks counted by group, one line per group, and
// the tally over all libraries.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fxtool {

struct tally {
    int passed = 0;
    int failed = 0;
    bool unloadable = false;  // a library could not be loaded or was refused
};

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

    // Prints the line and adds the group's checks to t.
    void report(tally& t) const;

private:
    std::string title_;
    int passed_ = 0;
    std::vector<std::string> failures_;
};

}  // namespace fxtool
