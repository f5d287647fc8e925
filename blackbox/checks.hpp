// One group of checks: each is one comparison with a value fixed by the
// suite or computed by the platform's digests, never one the library under
// test supplies. fxhost check prints a group as one line; the library tests
// turn each failure into a test failure.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace blackbox {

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

    const std::string& title() const { return title_; }
    void add_to_title(std::string_view more) { title_ += more; }
    int passed() const { return passed_; }
    const std::vector<std::string>& failures() const { return failures_; }

private:
    std::string title_;
    int passed_ = 0;
    std::vector<std::string> failures_;
};

// Where a finished group goes.
using report_fn = std::function<void(const group_checks&)>;

}  // namespace blackbox
