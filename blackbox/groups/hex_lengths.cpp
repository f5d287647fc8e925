#include "blackbox/groups/support.hpp"
#include "blackbox/limits.hpp"

namespace blackbox {

using namespace detail;

// Hexadecimal input of every length to the window's end: the decoded bytes
// give the platform's digest of them.
void run_hex_lengths(suite_context& ctx, const function_descriptor* fp) {
    const function_descriptor& fn = *fp;
    const std::string f(fn.name);
    group_checks g(f + ": hexadecimal input of 0 to 300 bytes and to " +
                   std::to_string(fxlimits::hex_window_bytes));
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {std::size_t{511}, std::size_t{512}, std::size_t{513},
                          fxlimits::hex_window_bytes - 1, fxlimits::hex_window_bytes})
        lengths.push_back(n);
    for (std::size_t n : lengths) {
        // The key (of a keyed function) varies with the length too.
        const bytes raw = pattern(n, ctx.drawn(static_cast<std::uint32_t>(n) + 1000));
        std::vector<bytes> plain = {raw};
        if (fn.texts == 2)
            plain.insert(plain.begin(),
                         pattern(n % 150, ctx.drawn(static_cast<std::uint32_t>(n) + 2000)));
        const bytes want = reference_answer(fn, plain);
        // Each argument that may be hexadecimal, alone and together.
        for (int indicator = 1; indicator <= fn.indicator_bits(); ++indicator) {
            if ((indicator & ~fn.indicator_bits()) != 0) continue;
            std::vector<bytes> args = plain;
            for (std::size_t i = 0; i < args.size(); ++i)
                if (fn.hex_bits[i] & indicator) args[i] = as_bytes(standin::to_hex(args[i]));
            const double x = indicator;
            const observation o = call(ctx, fn, args, &x, {.look = 64});
            g.expect(o.status == fx::status_ok && o.data == want && o.ext.departures == 0,
                     std::to_string(n) + " bytes, indicator " + std::to_string(indicator) +
                         ": not their digest" + contract_kept(o));
        }
    }
    ctx.report(g);
}

}  // namespace blackbox
