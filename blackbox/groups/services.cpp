#include "frame/services.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "blackbox/groups/support.hpp"
#include "blackbox/limits.hpp"
#include "host/extensions/extension.hpp"

namespace blackbox {

using namespace detail;

namespace {

bool one_allocation(const observation& o, std::uint64_t size) {
    return o.allocations.size() == 1 && o.allocations[0].flags == fx::alloc_flags &&
           (size == 0 || o.allocations[0].size == size);
}

}  // namespace

// The host services a library carries: the math-error stub and the
// dispatcher's out-of-memory report.
void run_services(suite_context& ctx, const function_descriptor*) {
    group_checks g("host services: the math-error stub and the out-of-memory path");
    // Eight arguments, the last ones on the stack, each of its own bits.
    constexpr std::array<std::int64_t, 8> a = {
        0x1111111111111111, -2, 0x7FFFFFFFFFFFFFFF, INT64_MIN, 5, 0x0102030405060708, -7, 0x5A5A};
    const fx::service_id& matherr = fx::services::matherr;
    const std::string at =
        " (group " + std::to_string(matherr.group) + ", slot " + std::to_string(matherr.slot) + ")";
    const observation probe = ctx.exec.run({.what = action::matherr_probe, .numbers = a});
    if (!g.expect(probe.done, "no math-error handler or dispatcher")) {
        ctx.report(g);
        return;
    }
    g.expect(static_cast<std::int64_t>(probe.status) == standin::matherr_mix(a),
             "the math-error stub does not return the host routine's value");
    const auto& calls = probe.service_calls;
    g.expect(calls.size() == 1 && is_service_call(calls[0], matherr.group, matherr.slot,
                                                  {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]}),
             "the math-error stub does not reach its routine" + at +
                 " with its eight arguments and the hidden group and slot");
    g.expect(only_group_used(probe, matherr.group),
             "the math-error stub marks other groups than its own");

    // The host's allocator refuses: each request answers null, after one
    // allocation, with one out-of-memory report.
    const fx::service_id& oom = fx::services::out_of_memory;
    const std::string reported = " (group " + std::to_string(oom.group) + ", slot " +
                                 std::to_string(oom.slot) + ": " +
                                 std::to_string(fxlimits::out_of_memory_code) + ", " +
                                 std::to_string(fxlimits::out_of_memory_detail) + ")";
    for (const std::int32_t request : {fx::request_catalog, fx::request_impl_vector}) {
        const observation o =
            run(ctx, {.what = action::dispatch, .slot = request, .fail_allocations = true});
        const std::string which = "request " + std::to_string(request) + " without memory";
        g.expect(o.status == 0, which + " does not answer null");
        g.expect(one_allocation(o, 0),
                 which + ": not one allocation with flags " + hex_number(fx::alloc_flags, 4));
        g.expect(
            o.service_calls.size() == 1 &&
                is_service_call(o.service_calls[0], oom.group, oom.slot,
                                {fxlimits::out_of_memory_code, fxlimits::out_of_memory_detail}),
            which + ": not one out-of-memory report" + reported);
        g.expect(only_group_used(o, oom.group),
                 which + ": the out-of-memory report marks other groups than its own");
    }
    // With memory: one block each, of the record's size.
    const observation catalog = run(ctx, {.what = action::dispatch, .slot = fx::request_catalog});
    std::int32_t count = 0;
    if (catalog.block.size() >= sizeof(fx::catalog_record))
        std::memcpy(&count, catalog.block.data() + offsetof(fx::catalog_record, count),
                    sizeof count);
    const observation vector =
        run(ctx, {.what = action::dispatch, .slot = fx::request_impl_vector});
    g.expect(vector.status != 0, "request 2 answers null");
    g.expect(one_allocation(catalog, sizeof(fx::catalog_record)) &&
                 one_allocation(vector, static_cast<std::uint64_t>(count) * 8 + 8),
             "the requests do not allocate " + std::to_string(sizeof(fx::catalog_record)) +
                 " and 8 + 8 per function bytes");
    g.expect(catalog.service_calls.empty() && vector.service_calls.empty(),
             "a service call while memory was there");
    ctx.report(g);
}

}  // namespace blackbox
