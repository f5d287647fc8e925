#include "blackbox/groups/support.hpp"
#include "blackbox/limits.hpp"

namespace blackbox {

using namespace detail;

// An odd number of hexadecimal digits, at every count up to the end of the
// window, in every place that reads hexadecimal: refused before any digest.
void run_odd_digits(suite_context& ctx, const function_descriptor* fp) {
    const function_descriptor& fn = *fp;
    const std::string f(fn.name);
    group_checks g(f + ": every odd number of hexadecimal digits to " +
                   std::to_string(fxlimits::hex_window - 1) + ", refused");
    const bytes digits =
        as_bytes(standin::to_hex(pattern(fxlimits::hex_window_bytes, ctx.drawn(4242))));
    for (std::size_t n = 1; n < fxlimits::hex_window; n += 2) {
        const bytes odd(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(n));
        struct place {
            std::vector<bytes> args;
            double indicator;
        };
        // Each argument that reads hexadecimal, alone and together; the
        // others hold two plain characters.
        std::vector<place> places;
        for (int indicator = 1; indicator <= fn.indicator_bits(); ++indicator) {
            if ((indicator & ~fn.indicator_bits()) != 0) continue;
            place p{{}, static_cast<double>(indicator)};
            for (int i = 0; i < fn.texts; ++i)
                p.args.push_back(
                    fn.hex_bits[static_cast<std::size_t>(i)] & indicator ? odd : as_bytes("00"));
            places.push_back(p);
        }
        for (const auto& p : places) {
            const observation o = call(ctx, fn, p.args, &p.indicator, {.look = 0});
            g.expect(o.status == fx::status_invalid_input && o.length == 0 && o.ext.loads == 0 &&
                         o.ext.refused_loads == 0,
                     std::to_string(n) + " digits, indicator " +
                         std::to_string(static_cast<int>(p.indicator)) + ": status " +
                         hex_number(o.status, 8) + ", not refused before any digest");
        }
    }
    ctx.report(g);
}

}  // namespace blackbox
