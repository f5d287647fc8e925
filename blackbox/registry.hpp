// The black-box suite: what a library must do through its two exports, as
// fxhost check verifies it on a deployed library and the library tests on a
// built one. Each group is one entry of the registry, run either once for a
// library or once for each of its functions that it applies to, as the
// function's row (blackbox/functions.hpp) says; no group asks for a function
// by its name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox/checks.hpp"
#include "blackbox/executor.hpp"
#include "blackbox/functions.hpp"
#include "md5/engine_choice.hpp"

namespace blackbox {

// A library to run the suite on, and where its groups go.
struct suite_context {
    // Where each case is performed: the groups only draw cases and judge
    // what comes back.
    executor& exec;
    // The library's functions, in the order of its catalogue: slot i + 1.
    std::vector<const function_descriptor*> functions;
    report_fn report;
    // The MD5 engine the rule gave the processor as cpuid described it when
    // the library was bound (by default as it describes it now): named in
    // the lines of the functions that run one, and the one the Md5Engine
    // group wants to see run.
    fx::md5_engine engine = fx::md5_engine_for(fx::read_cpu_flags());
    // Only those functions' groups: a further pass with another engine bound.
    bool engine_groups_only = false;
    // What the inputs that are not fixed known answers are drawn from: a
    // library cannot know them before the run.
    std::uint64_t seed = 0;
    // What the host learned when it opened the library (open_suite): the
    // catalogue's entries, as the child's addresses, and their count.
    std::uint64_t catalogue_entries = 0;
    int catalogue_count = 0;

    // The catalogue slot (1-based) of one of functions.
    int slot(const function_descriptor& f) const;
    // A seed for pattern() of this run: n's own stream of the run's seed.
    std::uint32_t drawn(std::uint32_t n) const;
};

// Opens the library through the executor (standin::open_module on its side)
// and keeps what the groups need of it; empty on success, else why not.
std::string open_suite(suite_context& ctx);

struct group_entry {
    std::string_view id;  // a name for the test that runs it
    // Entries of one block that run per function run function by function:
    // each function's groups of the block, then the next function's.
    int block = 0;
    // Per function: run once for each function with applies(f) (all when
    // null), else once for the library, when some function has applies(f)
    // (always when null).
    bool per_function = false;
    bool (*applies)(const function_descriptor& f) = nullptr;
    // Reports zero or more groups (none where the machine cannot show what
    // it checks); f is null for a group of the library.
    void (*run)(suite_context& ctx, const function_descriptor* f) = nullptr;
};

// In the order fxhost check reports them.
std::span<const group_entry> registry();

// Whether the entry runs at all for the library's functions.
bool applies_to(const group_entry& e, const std::vector<const function_descriptor*>& functions);

// One entry on a library.
void run_group(const group_entry& e, suite_context& ctx);

// Every entry, in order.
void run_registry(suite_context& ctx);

}  // namespace blackbox
