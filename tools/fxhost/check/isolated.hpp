// fxhost check runs each library in a process of its own, so that a library
// that crashes or hangs ends as a failed group of its own instead of taking
// the tool and the summary line with it. Natively the child is a fork of
// fxhost; on Windows fxhost starts itself again with the hidden option
// --in-child and the report channel's handle.
//
// The child shows its report on stdout and stderr, which the parent passes
// through line by line, and reports its tally on a pipe of its own
// (report.hpp): the parent counts a library's checks only from a
// whole, well-formed report there, whatever the output says. The child runs
// in a process group (natively) or a job object (Windows) that the parent
// ends whole: on a timeout, and once the child has ended, so that nothing a
// library started lives on or keeps a pipe open.
//
// What this can and cannot tell: it finds broken copies and the breaches of
// the contract it can see. Natively the library's own code may make no
// system call, and no process it starts, whoever asks for it, gets to run
// (lockdown.hpp); on Windows the child's job holds one process. But the
// verdict is still counted in the library's process: a library that
// reaches fxhost's or the C library's code there (natively) or finds the
// channel's handle (on Windows) can write the report itself. A library
// crafted to deceive the process that runs it cannot be ruled out from
// inside that process: where a library comes from is what its signature
// and SHA256SUMS establish.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fxhost/check/report.hpp"

namespace fxtool {

// How the child ended, when it did not end with its work done.
struct child_end {
    bool finished = false;  // it ran to its end and printed its last tally
    tally counted;          // the last tally it printed
    std::string trouble;    // otherwise: how it ended, for the report
};

// Runs `work` in a process of its own (natively a fork; on Windows this
// program started again as "check --in-child --report-handle H" followed by
// child_args, whose work is the same) and passes its output through, or,
// with kept, keeps its lines there instead. The child, and whatever it
// started, is stopped after timeout_seconds.
child_end run_isolated(const std::function<void()>& work, const std::wstring& child_args,
                       double timeout_seconds, std::vector<std::string>* kept = nullptr);

// The line kept in place of the output past what check --json keeps.
inline constexpr std::string_view output_cut = "@cut";

// In the child: whether the report channel named on the command line is a
// pipe, as the one the parent hands over is; if so, it becomes the channel.
bool take_report_channel(std::int64_t handle);

// Windows: a command-line argument quoted so that the child's parser gives
// back exactly s.
std::wstring quoted_argument(std::string_view s);

// Windows, in the child: a crash ends the process at once with the exception
// code as its exit status, without a debugger or a dialog box. Elsewhere it
// does nothing (the parent reads the signal).
void end_quietly_on_crash();

}  // namespace fxtool
