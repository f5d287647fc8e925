// fxhost check runs each library in a process of its own, and judges it in
// another. The child loads the library and only executes: it reads each case
// from one pipe, performs it, and writes what it saw on the other
// (blackbox/wire.hpp), and nothing else; it prints nothing. The parent draws
// the cases' inputs from a seed of its own, judges every observation against
// its own oracle, and alone writes the verdict and the tally; it never maps
// the library's code. Natively the child is a fork of fxhost; on Windows
// fxhost starts itself again with the hidden option --in-child and the two
// pipes' handles. The child runs in a process group (natively) or a job
// object that holds one process (Windows) that the parent ends whole: on a
// timeout, and once its cases are done, so that nothing a library started
// lives on or keeps a pipe open.
//
// What a pass proves: the library, in its own process, gave the right answer
// to inputs it could not know in advance, and kept the contract that the
// observations show. Whatever the child sends is an observation, parsed
// strictly: a library that takes over its process can send wrong
// observations, or none, which fails; it cannot write the verdict. What a
// pass cannot prove: that a library answers right when it is not checked.
// One that behaves only while it is watched, as a check would watch it,
// cannot be ruled out from outside either: where a library comes from is
// what its signature and SHA256SUMS establish.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "blackbox/executor.hpp"

namespace fxhost {

// A pipe end: a file descriptor, or on Windows a HANDLE.
using channel = std::intptr_t;

// What the child does with its two pipes: performs cases until the first one
// ends (check.cpp's serve_cases); its exit status.
using serve_fn = std::function<int(channel cases, channel observations)>;

// The executor of a child process: each case goes down its case pipe, each
// answer comes back on its observation pipe, within the child's time.
class child_executor : public blackbox::executor {
public:
    // Natively forks, the child running serve; on Windows starts this
    // program as "check --in-child --case-handle H --observation-handle H"
    // followed by child_args. groups_done: how many groups the parent has
    // reported, for the trouble's "in group N". Throws std::runtime_error
    // when no child can be started.
    child_executor(const serve_fn& serve, const std::wstring& child_args, double timeout_seconds,
                   std::function<int()> groups_done);
    ~child_executor() override;
    child_executor(const child_executor&) = delete;
    child_executor& operator=(const child_executor&) = delete;

    // Throws blackbox::execution_failure, naming what went wrong, when no
    // well-formed answer to this case comes: the child ended, its time ran
    // out, it made a forbidden system call, or it sent what was not asked.
    blackbox::observation run(const blackbox::call_case& c) override;

    // Ends the child (its case pipe closed, then its group or job) and
    // returns what went wrong over its life, or "" when nothing did.
    std::string finish();

private:
    struct impl;
    std::unique_ptr<impl> p_;
};

// In the child: whether the two handles named on the command line are
// pipes, as the ones the parent hands over are.
bool is_pipe(std::int64_t handle);

// Windows: a command-line argument quoted so that the child's parser gives
// back exactly s.
std::wstring quoted_argument(std::string_view s);

// Windows, in the child: a crash ends the process at once with the exception
// code as its exit status, without a debugger or a dialog box. Elsewhere it
// does nothing (the parent reads the signal).
void end_quietly_on_crash();

// What the parent makes of the system call a breach frame names.
std::string breach_text(std::uint64_t number);

}  // namespace fxhost
