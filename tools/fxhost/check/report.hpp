// fxhost check's report: checks counted by group, one line per group, and
// the tally over all libraries. Every line is written by the parent, which
// judges each group itself (check.cpp); the child that holds a library
// writes nothing but frames on its observation pipe (blackbox/wire.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox/checks.hpp"

namespace fxhost {

struct tally {
    int passed = 0;
    int failed = 0;
    bool unloadable = false;  // a library could not be loaded or was refused
    // The library's functions run the MD5 engines: check runs their groups
    // again for each further engine it can reach (stand_in_processor.hpp).
    bool md5_engines = false;
};

// Where the report's lines go: stdout, or (check --json) kept, for the
// document the parent writes at the end.
void set_report_lines(std::vector<std::string>* kept);
void say(const std::string& line);

// In the child: where its frames go, the observation pipe; until it is set
// they go nowhere. One frame is one write, so that a crash just after loses
// nothing; nothing here allocates or locks, so that a signal handler may
// send one too.
void set_observation_channel(std::intptr_t native_handle);
std::intptr_t observation_channel();
bool send_bytes(const std::uint8_t* p, std::size_t n) noexcept;
// From a signal handler: the library made system call `number`. Only
// async-signal-safe work.
void report_breach(long number) noexcept;
// The library asked the host for more than cap_bytes in all.
void report_past_cap(std::uint64_t cap_bytes) noexcept;

using blackbox::group_checks;

// Says the group's line and adds its checks to t.
void report(const group_checks& g, tally& t);

}  // namespace fxhost
