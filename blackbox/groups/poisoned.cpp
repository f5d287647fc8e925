#include "blackbox/groups/support.hpp"
#include "blackbox/trampolines.hpp"

namespace fxbb {

using namespace detail;

// The same digest computed after the stack and the result were written with
// different bytes, after a call with another input: a value not computed by
// this call shows as a wrong answer in one of them.
void run_poisoned(suite_context& c, const function_descriptor* fp) {
    fxhost::host& h = c.h;
    const fxhost::module_view& v = c.v;
    const function_descriptor& fn = *fp;
    const std::string f(fn.name);
    group_checks g(f + ": digests on a freshly poisoned stack, registers and result");
    const int k = v.find(f);
    const auto args = sample_arguments(fn, 3, 3);
    const auto other = sample_arguments(fn, 3, 4);
    const bytes want = reference_answer(fn, args);
    for (std::uint8_t poison :
         {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0xA5}, std::uint8_t{0x20}}) {
        {
            fxhost::result r(1024, 0);
            call(h, v, k, other, nullptr, r, 0);
        }
        fxhost::result r(1024, 0, true, 0, poison);
        reset(h);
        fxhost::args a;
        for (const auto& x : args) a.bytes(x);
        poison_stack(poison);
        poisoned_outcome seen{};
        const fx::status s = poisoned_call(v.impl(k), a.get(), r.get(), &seen);
        g.expect(s == fx::status_ok && r.bytes() == want,
                 "poisoned with " + hex_number(poison, 2) + ": not the digest");
        g.expect(seen.kept(), "a callee-saved register or rsp not given back (bits " +
                                  hex_number(seen.clobbered, 16) + ")");
    }
    c.report(g);
}

}  // namespace fxbb
