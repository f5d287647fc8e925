// What the black-box suite asks of a library, and what it is told back: a
// case says what to call and how (the arguments, the result record, the
// host's faults, the way of calling), an observation what was seen (status,
// result bytes, the extension's counters, the service calls, registers). A
// group draws its cases, hands them to an executor and judges what comes
// back against its own oracle, so that the verdict is never formed where
// the library runs: fxhost check's executor sends each case to a child
// process that holds the library (wire.hpp), the library tests' executor
// (local_executor.hpp) performs it in their own process.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "blackbox/known_answers.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "host/extensions/extension.hpp"

namespace blackbox {

using bytes = std::vector<std::uint8_t>;

enum class action : std::uint8_t {
    // The child's first case: load the library at `text`, on a stand-in
    // processor for `engine` (or as it is, -1), with `number` as the cap of
    // the host's allocator in bytes; then lock the child down (unless a0 is
    // 1: --without-lockdown).
    load = 1,
    // zqvercn1 into a record of result.capacity bytes filled with
    // result.fill: status is what it returned, data the record.
    version,
    // mcn_main with the host's context (again, after a first), withholding
    // the provider service if asked: status is the block's address.
    bind,
    // The host's view of the bound library (standin::open_module): words are
    // the block, the descriptor, the catalogue's entries, their count.
    open,
    // The bytes of the library's loaded image, range by range.
    snapshot,
    // target(a0, a1) through the poisoning gate: status is what it returned.
    entry,
    // The dispatcher with request `slot` through the host.
    dispatch,
    // The math-error stub with `numbers`: status is what it returned.
    matherr_probe,
    // Function `slot` of the catalogue (1-based) with args into the result.
    function,
    // Function `slot` on as many threads as `threads` has lists at once,
    // each list's calls in turn, into a result of 1024 bytes each.
    concurrent,
    // Windows: the DLL's load-time entry with notification `slot`.
    dll_entry,
    // words: the calls made through the poisoning gate, and how many of
    // them did not give back every callee-saved register and rsp.
    gate_tally,
};

// How a function or an entry is called.
enum class call_way : std::uint8_t {
    plain,      // through the host (and its gate, if it has one)
    poisoned,   // on poisoned registers, callee-saved ones checked
    upper_xmm,  // with xmm16-xmm31 watched (an AVX-512VL processor only)
};

// The result record a function is handed (standin::result) and how much of
// its block is read back.
struct result_spec {
    std::int64_t capacity = 1024;
    std::int64_t length = 0;
    bool growable = true;
    std::int64_t reserved = 0;
    std::uint8_t fill = standin::result_fill;
    bool fail_grow = false;
    // The bytes of the block read back: -1 its length after the call.
    std::int64_t look = -1;
};

struct call_case {
    action what = action::function;
    int slot = 0;  // function, concurrent: catalogue slot; dispatch: request; dll_entry: reason
    std::vector<known::arg> args{};
    int count = -1;  // the argument count the list claims, if not the arguments given
    result_spec result{};
    standin::ext_faults faults = {};
    bool fail_allocations = false;
    bool withhold_provider = false;
    call_way way = call_way::plain;
    // The stack pointer moved down by 16 * stack_step bytes first (-1: not).
    int stack_step = -1;
    // The stack below the caller written with this byte first (-1: not).
    int poison_stack = -1;
    std::uint64_t target = 0, a0 = 0, a1 = 0;                     // entry
    std::array<std::int64_t, 8> numbers{};                        // matherr_probe
    std::vector<std::vector<std::vector<known::arg>>> threads{};  // concurrent
    std::string text{};                                           // load: the path
    int engine = -1;                                              // load
    std::uint64_t number = 0;                                     // load: the allocation cap
};

struct grow_seen {
    std::int64_t size = 0;
    std::uint32_t flags = 0;
    bool from_data = false;  // handed the result's data as it was on entry
};

struct counters_seen {
    std::int32_t loads = 0, refused_loads = 0, bad_loads = 0, releases = 0, creates = 0,
                 destroys = 0, bad_calls = 0, updates = 0, finals = 0;
    std::uint32_t departures = 0;
    bool balanced() const { return loads == releases && creates == destroys; }
};

struct memory_range {
    std::uint64_t address = 0;
    bytes data;
};

struct thread_call_seen {
    std::uint32_t status = 0;
    bytes data;
};

struct observation {
    // Whether the case could be performed at all (a library that could not
    // be loaded, a target outside it, no such entry here), with why not.
    bool done = true;
    std::string why;
    std::uint64_t status = 0;
    // The result record after the call.
    std::int64_t length = 0, reserved = 0;
    bool data_null = false, data_moved = false;
    bytes data;
    std::vector<grow_seen> grows;
    std::int32_t stray_ops = 0;
    counters_seen ext;
    std::vector<standin::message> messages;
    std::vector<standin::service_call> service_calls;
    bytes group_used;
    std::vector<standin::allocation> allocations;
    // A poisoned call: the callee-saved bits not given back, rsp moved.
    std::uint64_t clobbered = 0;
    bool rsp_moved = false;
    bool upper_xmm_written = false;
    std::vector<std::uint64_t> words;
    // dispatch, entry: the host's block at the address returned, if it is one.
    bytes block;
    std::vector<memory_range> memory;                    // snapshot
    std::vector<std::vector<thread_call_seen>> threads;  // concurrent

    bool kept() const { return clobbered == 0 && !rsp_moved; }
};

// What ends a suite: the executor could not perform a case (the child's
// process ended, or sent what was not asked for). The verdict then names it.
struct execution_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class executor {
public:
    virtual ~executor() = default;
    virtual observation run(const call_case& c) = 0;
};

// c performed by exec, which must have been able to: else the suite ends.
inline observation performed(executor& exec, const call_case& c) {
    observation o = exec.run(c);
    if (!o.done) throw execution_failure("a case could not be performed: " + o.why);
    return o;
}

}  // namespace blackbox
