#include "blackbox/groups/support.hpp"
#include "blackbox/limits.hpp"

namespace fxbb {

using namespace detail;

// Lengths on entry other than 0 and the capacity, and capacities outside
// what a host passes (negative: nothing is held), under each rule.
void run_odd_results(suite_context& ctx, const function_descriptor* fp) {
    const function_descriptor& fn = *fp;
    const std::string f(fn.name);
    group_checks g(f + ": lengths on entry, negative capacities" +
                   ((fn.rule == storing::padded) ? "" : ", growth failing"));
    const auto args = sample_arguments(fn, 3, ctx.drawn(3));
    const bytes want = reference_answer(fn, args);
    const auto d = std::ssize(want);
    struct odd {
        std::int64_t capacity, length;
        bool growable = true;
        std::int64_t reserved = 0;
        bool fail_grow = false;
        fx::status status = fx::status_ok;
        std::int64_t length_after, stored, blanks = 0;
        std::int64_t grow_to = 0, reserved_after = 0;
    };
    std::vector<odd> cases;
    if ((fn.rule == storing::padded)) {
        cases = {
            {.capacity = d + 4, .length = 7, .length_after = d, .stored = d},
            {.capacity = d + 8, .length = d + 7, .length_after = d, .stored = d},
            {.capacity = d + 4, .length = d + 4, .length_after = d + 4, .stored = d, .blanks = 4},
            {.capacity = 8, .length = 3, .length_after = 8, .stored = 8},
            {.capacity = 8, .length = 30, .length_after = 8, .stored = 8},
            {.capacity = 0, .length = 5, .length_after = 0, .stored = 0},
            {.capacity = -1, .length = -1, .length_after = -1, .stored = 0},
            {.capacity = -1, .length = 5, .length_after = 0, .stored = 0},
            {.capacity = INT64_MIN, .length = INT64_MIN, .length_after = INT64_MIN, .stored = 0},
        };
    } else {
        const std::int64_t s = std::min<std::int64_t>(d, 64);
        cases = {
            {.capacity = 200,
             .length = 7,
             .growable = false,
             .length_after = s,
             .stored = s,
             .reserved_after = 200},
            {.capacity = 100,
             .length = 100,
             .length_after = s,
             .stored = s,
             .grow_to = 100,
             .reserved_after = 100},
            {.capacity = -1, .length = 0, .length_after = 0, .stored = 0},
            {.capacity = -1,
             .length = -1,
             .growable = false,
             .length_after = 0,
             .stored = 0,
             .reserved_after = -1},
            {.capacity = 5000,
             .length = 17,
             .fail_grow = true,
             .status = fx::status_grow_failed,
             .length_after = 17,
             .stored = 0,
             .grow_to = fxlimits::growth_step,
             .reserved_after = fxlimits::growth_step},
            {.capacity = 5000,
             .length = 0,
             .reserved = 64,
             .fail_grow = true,
             .length_after = s,
             .stored = s,
             .reserved_after = 64},
        };
    }
    for (const auto& c : cases) {
        // The block holds the capacity, or one byte when there is none.
        const observation o = call(ctx, fn, args, nullptr,
                                   {.capacity = c.capacity,
                                    .length = c.length,
                                    .growable = c.growable,
                                    .reserved = c.reserved,
                                    .fail_grow = c.fail_grow,
                                    .look = std::max<std::int64_t>(c.capacity, 1)});
        const auto s = static_cast<fx::status>(o.status);
        const std::string at = "capacity " + std::to_string(c.capacity) + ", length " +
                               std::to_string(c.length) + (c.growable ? "" : ", no buf_ops") +
                               (c.fail_grow ? ", growth refused" : "") + ": ";
        g.expect(o.status == c.status, at + "status " + hex_number(s, 8));
        g.expect(o.length == c.length_after, at + "length " + std::to_string(o.length) +
                                                 ", expected " + std::to_string(c.length_after));
        if (!(fn.rule == storing::padded))
            g.expect(o.reserved == c.reserved_after, at + "reserved " + std::to_string(o.reserved) +
                                                         ", expected " +
                                                         std::to_string(c.reserved_after));
        const auto& grows = o.grows;
        g.expect(c.grow_to == 0 ? grows.empty()
                                : grows.size() == 1 && grows[0].size == c.grow_to &&
                                      grows[0].from_data && grows[0].flags == fx::grow_flags,
                 at + "not the growth expected");
        if (c.status != fx::status_ok) {
            g.expect(o.data_null, at + "the data is not null");
            continue;
        }
        const auto& held = o.data;
        bool as_expected = std::ssize(held) >= c.stored + c.blanks;
        for (std::size_t i = 0; as_expected && i < held.size(); ++i) {
            const auto n = static_cast<std::int64_t>(i);
            as_expected = held[i] == (n < c.stored              ? want[i]
                                      : n < c.stored + c.blanks ? std::uint8_t{' '}
                                                                : result_fill);
        }
        g.expect(as_expected, at + "not the bytes the rule stores");
    }
    ctx.report(g);
}

}  // namespace fxbb
