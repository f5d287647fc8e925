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
    reset(h);
    h.clear_group_used();
    const auto probe =
        reinterpret_cast<fxhost::matherr_probe_fn>(reinterpret_cast<void*>(d->matherr_double));
    g.expect(probe(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]) == fxhost::matherr_mix(a),
             "the math-error stub does not return the host routine's value");
    const auto calls = h.service_calls();
    g.expect(calls.size() == 1 &&
                 is_service_call(calls[0], 1, 2, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]}),
             "the math-error stub does not reach group 1, slot 2 with its eight arguments and "
             "the hidden group and slot");
    g.expect(only_group_used(h, 1), "the math-error stub marks other groups than 1");

    // The host's allocator refuses: both requests answer null and report
    // out of memory once each.
    reset(h);
    h.clear_group_used();
    h.fail_allocations = true;
    g.expect(h.dispatch(*d, fx::request_catalog) == nullptr,
             "request 1 without memory does not answer null");
    g.expect(h.dispatch(*d, fx::request_impl_vector) == nullptr,
             "request 2 without memory does not answer null");
    h.fail_allocations = false;
    const auto oom = h.service_calls();
    g.expect(oom.size() == 2 &&
                 is_service_call(oom[0], 39, 4,
                                 {fxlimits::out_of_memory_code, fxlimits::out_of_memory_detail}) &&
                 is_service_call(oom[1], 39, 4,
                                 {fxlimits::out_of_memory_code, fxlimits::out_of_memory_detail}),
             "no out-of-memory report (group 39, slot 4: " +
                 std::to_string(fxlimits::out_of_memory_code) + ", " +
                 std::to_string(fxlimits::out_of_memory_detail) + ") for each refused request");
    g.expect(only_group_used(h, 39), "the out-of-memory report marks other groups than 39");
    const auto asked = h.allocations();
    g.expect(asked.size() == 2 && std::all_of(asked.begin(), asked.end(),
                                              [](const fxhost::allocation& x) {
                                                  return x.flags == fx::alloc_flags;
                                              }),
             "not one allocation with flags " + hex_number(fx::alloc_flags, 4) + " per request");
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
