#include <cstring>

#include "blackbox/groups/support.hpp"

namespace blackbox {

using namespace detail;

// The dispatcher and every function called at each of those positions: code
// that uses the stack wrongly works at some positions and not at others.
void run_stack_positions(suite_context& ctx, const function_descriptor*) {
    group_checks g("the dispatcher and the functions at 16 stack positions");
    for (int step = 0; step < 16; ++step) {
        const observation record =
            run(ctx, {.what = action::dispatch, .slot = fx::request_catalog, .stack_step = step});
        const observation vector = run(
            ctx, {.what = action::dispatch, .slot = fx::request_impl_vector, .stack_step = step});
        fx::catalog_record seen{};
        const bool whole = record.block.size() == sizeof seen;
        if (whole) std::memcpy(&seen, record.block.data(), sizeof seen);
        g.expect(whole && seen.count == ctx.catalogue_count &&
                     reinterpret_cast<std::uint64_t>(seen.entries) == ctx.catalogue_entries &&
                     vector.status != 0,
                 "step " + std::to_string(step) + ": the dispatcher's records");
        for (const function_descriptor* fn : ctx.functions) {
            const auto args = sample_arguments(*fn, 3, ctx.drawn(3));
            call_case c = function_case(ctx, *fn, args);
            c.stack_step = step;
            const observation o = run(ctx, c);
            g.expect(
                o.status == fx::status_ok && o.data == reference_answer(*fn, args),
                "step " + std::to_string(step) + ": " + std::string(fn->name) + " not its digest");
        }
    }
    ctx.report(g);
}

}  // namespace blackbox
