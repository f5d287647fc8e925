// fxhost check's report: checks counted by group, one line per group, and
// the tally over all libraries.
#pragma once

#include <cstdint>
#include <string_view>

#include "blackbox/checks.hpp"

namespace fxtool {

struct tally {
    int passed = 0;
    int failed = 0;
    bool unloadable = false;  // a library could not be loaded or was refused
    // The library's functions run the MD5 engines: check runs their groups
    // again for each further engine it can reach (stand_in_processor.hpp).
    bool md5_engines = false;
};

// Each library is checked in a child process (isolated.hpp), which
// reports to its parent on a channel of its own, apart from the output it
// shows: after each group "group N PASSED FAILED" (N counting from 1), and
// at its end "done GROUPS PASSED FAILED UNLOADABLE ENGINES" (the last two 0
// or 1: the tally's flags). The parent counts a
// library's checks only from a report that is whole and adds up.
inline constexpr std::string_view report_group_word = "group";
inline constexpr std::string_view report_done_word = "done";
inline constexpr std::string_view report_breach_word = "breach";
// Where the child's report lines go; until it is set they go nowhere.
void set_report_channel(std::intptr_t native_handle);
std::intptr_t report_channel();
// The last line of a child: every group reported, then the tally.
void report_done(const tally& t);
// From a signal handler: the library made system call `number`. Only
// async-signal-safe work.
void report_breach(long number) noexcept;

using fxbb::group_checks;

// Prints the group's line, adds its checks to t and reports it on the
// channel.
void report(const group_checks& g, tally& t);
// The same without the channel's line.
void report_line(const group_checks& g, tally& t);

}  // namespace fxtool
