#include "frame/services.hpp"

#include <algorithm>
#include <array>

#include "blackbox/groups/support.hpp"
#include "blackbox/limits.hpp"
#include "host/extensions/extension.hpp"

namespace fxbb {

using namespace detail;

// The host services a library carries: the math-error stub and the
// dispatcher's out-of-memory report.
void run_services(suite_context& c, const function_descriptor*) {
    fxhost::host& h = c.h;
    const fx::module_desc* d = c.v.desc;
    group_checks g("host services: the math-error stub and the out-of-memory path");
    if (!g.expect(d && d->matherr_double && d->dispatch, "no math-error handler or dispatcher")) {
        c.report(g);
        return;
    }
    // Eight arguments, the last ones on the stack, each of its own bits.
    constexpr std::array<std::int64_t, 8> a = {
        0x1111111111111111, -2, 0x7FFFFFFFFFFFFFFF, INT64_MIN, 5, 0x0102030405060708, -7, 0x5A5A};
    const fx::service_id& matherr = fx::services::matherr;
    const std::string at =
        " (group " + std::to_string(matherr.group) + ", slot " + std::to_string(matherr.slot) + ")";
    reset(h);
    h.clear_group_used();
    const auto probe =
        reinterpret_cast<fxhost::matherr_probe_fn>(reinterpret_cast<void*>(d->matherr_double));
    g.expect(probe(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]) == fxhost::matherr_mix(a),
             "the math-error stub does not return the host routine's value");
    const auto calls = h.service_calls();
    g.expect(calls.size() == 1 && is_service_call(calls[0], matherr.group, matherr.slot,
                                                  {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]}),
             "the math-error stub does not reach its routine" + at +
                 " with its eight arguments and the hidden group and slot");
    g.expect(only_group_used(h, matherr.group),
             "the math-error stub marks other groups than its own");

    // The host's allocator refuses: each request answers null, after one
    // allocation, with one out-of-memory report.
    const fx::service_id& oom = fx::services::out_of_memory;
    const std::string reported = " (group " + std::to_string(oom.group) + ", slot " +
                                 std::to_string(oom.slot) + ": " +
                                 std::to_string(fxlimits::out_of_memory_code) + ", " +
                                 std::to_string(fxlimits::out_of_memory_detail) + ")";
    reset(h);
    h.fail_allocations = true;
    for (const std::int32_t request : {fx::request_catalog, fx::request_impl_vector}) {
        const std::string which = "request " + std::to_string(request);
        h.clear_recordings();
        g.expect(h.dispatch(*d, request) == nullptr,
                 which + " without memory does not answer null");
        const auto asked = h.allocations();
        g.expect(asked.size() == 1 && asked[0].flags == fx::alloc_flags,
                 which + " without memory: not one allocation with flags " +
                     hex_number(fx::alloc_flags, 4));
        const auto said = h.service_calls();
        g.expect(said.size() == 1 && is_service_call(said[0], oom.group, oom.slot,
                                                     {fxlimits::out_of_memory_code,
                                                      fxlimits::out_of_memory_detail}),
                 which + " without memory: not one out-of-memory report" + reported);
    }
    h.fail_allocations = false;
    g.expect(only_group_used(h, oom.group),
             "the out-of-memory report marks other groups than its own");
    // With memory: one block each, of the record's size.
    reset(h);
    const auto* catalog =
        static_cast<const fx::catalog_record*>(h.dispatch(*d, fx::request_catalog));
    const int count = catalog ? catalog->count : 0;
    g.expect(h.dispatch(*d, fx::request_impl_vector) != nullptr, "request 2 answers null");
    const auto given = h.allocations();
    g.expect(given.size() == 2 && given[0].size == sizeof(fx::catalog_record) &&
                 given[1].size == static_cast<std::uint64_t>(count) * 8 + 8 &&
                 given[0].flags == fx::alloc_flags && given[1].flags == fx::alloc_flags,
             "the requests do not allocate " + std::to_string(sizeof(fx::catalog_record)) +
                 " and 8 + 8 per function bytes");
    g.expect(h.service_calls().empty(), "a service call while memory was there");
    c.report(g);
    reset(h);
}

}  // namespace fxbb
