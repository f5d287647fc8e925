#include "blackbox/groups/support.hpp"
#include "blackbox/limits.hpp"

namespace blackbox {

using namespace detail;

// The growth of a sized result: the request is min(capacity, 64) bytes,
// rounded up to a growth step and cut to the capacity; none when reserved
// holds it already; a result without buf_ops is taken to hold its capacity.
void run_growth(suite_context& ctx, const function_descriptor* fp) {
    const function_descriptor& fn = *fp;
    const std::string f(fn.name);
    group_checks g(f + ": growth at and past the capacity");
    const auto args = sample_arguments(fn, 3, ctx.drawn(3));
    const bytes want = reference_answer(fn, args);
    constexpr std::int64_t step = fxlimits::growth_step;
    for (std::int64_t c : {std::int64_t{0}, std::int64_t{1}, std::int64_t{63}, std::int64_t{64},
                           std::int64_t{65}, step - 1, step, step + 1, std::int64_t{5000}}) {
        for (std::int64_t reserved : {std::int64_t{0}, std::int64_t{63}, std::int64_t{64}, c}) {
            for (bool growable : {true, false}) {
                const observation o = call(ctx, fn, args, nullptr,
                                           {.capacity = c,
                                            .length = 0,
                                            .growable = growable,
                                            .reserved = reserved,
                                            .look = std::min<std::int64_t>(c, 64)});
                const std::int64_t stored = std::min<std::int64_t>(c, 64);
                const bool grows = growable && stored > reserved;
                const std::int64_t size = std::min<std::int64_t>(c, step);
                const std::string at = "capacity " + std::to_string(c) + ", reserved " +
                                       std::to_string(reserved) + (growable ? "" : ", no buf_ops") +
                                       ": ";
                if (!g.expect(o.status == fx::status_ok, at + "status " + hex_number(o.status, 8)))
                    continue;
                g.expect(o.length == stored && std::ssize(o.data) == stored &&
                             std::equal(o.data.begin(), o.data.end(), want.begin()),
                         at + "not the first " + std::to_string(stored) + " characters");
                const auto& grow_calls = o.grows;
                if (grows) {
                    g.expect(grow_calls.size() == 1 && grow_calls[0].size == size &&
                                 grow_calls[0].flags == fx::grow_flags && grow_calls[0].from_data,
                             at + "not one request for " + std::to_string(size) + " bytes");
                    g.expect(o.reserved == size, at + "reserved not " + std::to_string(size));
                } else {
                    g.expect(grow_calls.empty(), at + "a growth request");
                    g.expect(!o.data_moved, at + "the data moved");
                    const std::int64_t kept = growable ? reserved : c;
                    g.expect(o.reserved == kept, at + "reserved not " + std::to_string(kept));
                }
            }
        }
    }
    ctx.report(g);
}

}  // namespace blackbox
