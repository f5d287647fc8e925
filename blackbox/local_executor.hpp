// The executor that performs each case in this process, on a stand-in host
// and a library loaded here: the library tests' executor, and the one that
// fxhost check's child runs its cases on (the verdict is formed elsewhere:
// executor.hpp).
#pragma once

#include <cstdint>

#include "blackbox/executor.hpp"
#include "host/calls/catalogue.hpp"
#include "host/context/host.hpp"
#include "host/loader/loader.hpp"

namespace blackbox {

class local_executor : public executor {
public:
    // view: the library as bound to h, or empty until an `open` case.
    local_executor(standin::host& h, const standin::library& lib, standin::module_view view = {})
        : h_(h), lib_(lib), view_(view) {}
    observation run(const call_case& c) override;

private:
    // One routine for each kind of case.
    observation read_version(const call_case& c);
    observation bind(const call_case& c);
    observation open();
    observation snapshot() const;
    observation call_dll_entry(const call_case& c) const;
    observation call_function(const call_case& c);
    observation call_concurrently(const call_case& c);
    observation dispatch(const call_case& c);
    observation probe_matherr(const call_case& c);
    observation call_entry(const call_case& c);
    // What the host recorded, read into o.
    void observe_host(observation& o) const;
    // The host's block at p, if it is one.
    bytes host_block(const void* p) const;

    standin::host& h_;
    const standin::library& lib_;
    standin::module_view view_;
};

// target(a0, a1) on poisoned registers (poisoned_call), counted: the gate of
// fxhost check's host, which the gate_tally case reads back.
std::uint64_t counted_poisoned_call(const void* target, std::uint64_t a0, std::uint64_t a1);

// Every snapshot range is cut to this many bytes in all.
inline constexpr std::size_t longest_snapshot = std::size_t{72} << 20;

}  // namespace blackbox
