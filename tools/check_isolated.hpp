// fxhost check runs each library in a process of its own, so that a library
// that crashes or hangs ends as a failed group of its own instead of taking
// the tool and the summary line with it. Natively the child is a fork of
// fxhost; on Windows fxhost starts itself again with the hidden option
// --in-child.
//
// The child prints its report as it goes, with its tally lines
// (check_report.hpp), which the parent reads and keeps to itself; the last
// one it saw counts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tools/check_report.hpp"

namespace fxtool {

// How the child ended, when it did not end with its work done.
struct child_end {
    bool finished = false;  // it ran to its end and printed its last tally
    tally counted;          // the last tally it printed
    std::string trouble;    // otherwise: how it ended, for the report
};

// Runs `work` in a process of its own (natively a fork; on Windows this
// program started again with child_args, whose work is the same) and passes
// its output through, tally lines withheld. The child is stopped after
// timeout_seconds.
child_end run_isolated(const std::function<void()>& work, const std::wstring& child_args,
                       double timeout_seconds);

// Windows: a command-line argument quoted so that the child's parser gives
// back exactly s.
std::wstring quoted_argument(std::string_view s);

// Windows, in the child: a crash ends the process at once with the exception
// code as its exit status, without a debugger or a dialog box. Elsewhere it
// does nothing (the parent reads the signal).
void end_quietly_on_crash();

}  // namespace fxtool
