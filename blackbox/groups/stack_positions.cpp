#include <functional>

#include "blackbox/groups/support.hpp"

namespace fxbb {

using namespace detail;

namespace {

// Runs f with the stack pointer moved down by 16 * steps bytes, so that a
// callee meets every position of rsp within 256 bytes across 16 steps.
[[gnu::noinline]] void at_stack_step(int steps, const std::function<void()>& f) {
    auto* gap = static_cast<volatile std::uint8_t*>(
        __builtin_alloca(static_cast<std::size_t>(16 * steps + 16)));
    gap[0] = 0;
    f();
    asm volatile("" : : "r"(gap) : "memory");
}

}  // namespace

// The dispatcher and every function called at each of those positions: code
// that uses the stack wrongly works at some positions and not at others.
void run_stack_positions(suite_context& c, const function_descriptor*) {
    fxhost::host& h = c.h;
    const fxhost::module_view& v = c.v;
    group_checks g("the dispatcher and the functions at 16 stack positions");
    for (int step = 0; step < 16; ++step) {
        at_stack_step(step, [&] {
            reset(h);
            const auto* record =
                static_cast<const fx::catalog_record*>(h.dispatch(*v.desc, fx::request_catalog));
            const void* vector = h.dispatch(*v.desc, fx::request_impl_vector);
            g.expect(record && record->count == v.count() &&
                         record->entries == v.catalog->entries && vector,
                     "step " + std::to_string(step) + ": the dispatcher's records");
            for (const function_descriptor* fn : c.functions) {
                const auto args = sample_arguments(*fn, 3, 3);
                fxhost::result r(1024, 0);
                fxhost::args a;
                for (const auto& x : args) a.bytes(x);
                const fx::status s = h.call(v.impl(v.find(fn->name)), a.get(), r.get());
                g.expect(s == fx::status_ok && r.bytes() == reference_answer(*fn, args),
                         "step " + std::to_string(step) + ": " + std::string(fn->name) +
                             " not its digest");
            }
        });
    }
    c.report(g);
}

}  // namespace fxbb
