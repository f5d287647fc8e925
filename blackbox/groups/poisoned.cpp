#include "blackbox/groups/support.hpp"

namespace blackbox {

using namespace detail;

// The same digest computed after the stack and the result were written with
// different bytes, after a call with another input: a value not computed by
// this call shows as a wrong answer in one of them.
void run_poisoned(suite_context& ctx, const function_descriptor* fp) {
    const function_descriptor& fn = *fp;
    const std::string f(fn.name);
    group_checks g(f + ": digests on a freshly poisoned stack, registers and result");
    const auto args = sample_arguments(fn, 3, ctx.drawn(3));
    const auto other = sample_arguments(fn, 3, ctx.drawn(4));
    const bytes want = reference_answer(fn, args);
    for (std::uint8_t poison :
         {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0xA5}, std::uint8_t{0x20}}) {
        call(ctx, fn, other, nullptr, {.look = 0});
        call_case c = function_case(ctx, fn, args, nullptr, {.fill = poison});
        c.poison_stack = poison;
        c.way = call_way::poisoned;
        const observation o = run(ctx, c);
        g.expect(o.status == fx::status_ok && o.data == want,
                 "poisoned with " + hex_number(poison, 2) + ": not the digest");
        g.expect(o.kept(), "a callee-saved register or rsp not given back (bits " +
                               hex_number(o.clobbered, 16) + ")");
    }
    ctx.report(g);
}

}  // namespace blackbox
