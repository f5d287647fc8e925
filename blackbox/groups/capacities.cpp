#include "blackbox/groups/support.hpp"

namespace blackbox {

using namespace detail;

// Capacities from 0 to past 256.
constexpr std::int64_t largest_capacity = 260;
// Bytes past the capacity that no function may write.
constexpr std::int64_t sentinel = 8;

// Every capacity from 0 to past 256, fixed and not, with a sentinel past the
// capacity; the padded rule fills a fixed result with blanks, the sized one
// never pads.
void run_capacities(suite_context& ctx, const function_descriptor* fp) {
    const function_descriptor& fn = *fp;
    const std::string f(fn.name);
    group_checks g(f + ": every capacity from 0 to " + std::to_string(largest_capacity) +
                   ", fixed and not, with a sentinel past it");
    const auto args = sample_arguments(fn, 3, ctx.drawn(3));
    const bytes want = reference_answer(fn, args);
    const auto n = std::ssize(want);
    for (std::int64_t c = 0; c <= largest_capacity; ++c) {
        for (bool fixed : {false, true}) {
            // reserved past the capacity: the block holds the sentinel, and
            // no growth is needed.
            const observation o = call(ctx, fn, args, nullptr,
                                       {.capacity = c,
                                        .length = fixed ? c : 0,
                                        .reserved = c + sentinel,
                                        .look = c + sentinel});
            const std::int64_t stored = std::min(n, c);
            const bool pads = fixed && (fn.rule == storing::padded);
            const std::int64_t length = pads ? c : stored;
            const std::string at = "capacity " + std::to_string(c) + (fixed ? " fixed" : "") + ": ";
            if (!g.expect(o.status == fx::status_ok && std::ssize(o.data) == c + sentinel,
                          at + "status " + hex_number(o.status, 8)))
                continue;
            const std::span<const std::uint8_t> d(o.data);
            g.expect(o.length == length, at + "length " + std::to_string(o.length) + ", expected " +
                                             std::to_string(length));
            g.expect(std::equal(want.begin(), want.begin() + stored, d.begin()),
                     at + "not the digest");
            g.expect(pads ? all_are(d.subspan(stored, c - stored), ' ')
                          : all_are(d.subspan(stored, c - stored), result_fill),
                     at + (pads ? "not blank-filled to the capacity" : "wrote past its result"));
            g.expect(all_are(d.subspan(c), result_fill), at + "wrote past the capacity");
            g.expect(o.grows.empty(), at + "grew a result that held enough");
        }
    }
    ctx.report(g);
}

}  // namespace blackbox
