#include "blackbox/groups/support.hpp"
#include "blackbox/limits.hpp"
#include "blackbox/rule_tables.hpp"

namespace blackbox {

using namespace detail;

namespace {

// The rule's table (rule_tables.hpp), each case in the group's terms.
struct odd {
    std::string name;
    std::int64_t capacity, length;
    bool growable = true;
    std::int64_t reserved = 0;
    bool fail_grow = false;
    fx::status status = fx::status_ok;
    std::int64_t length_after, stored, blanks = 0;
    std::int64_t grow_to = 0, reserved_after = 0;
};

// d: the length of the function's answer, which the padded rule's cases
// are sized by.
std::vector<odd> odd_cases(const function_descriptor& fn, std::int64_t d) {
    std::vector<odd> cases;
    if (fn.rule == storing::padded) {
        for (const padded_case& c : padded_cases(d))
            cases.push_back({.name = c.name,
                             .capacity = c.capacity,
                             .length = c.length,
                             .length_after = c.length_after,
                             .stored = c.stored,
                             .blanks = c.blanks});
    } else {
        for (const sized_case& c : sized_cases())
            cases.push_back({.name = c.name,
                             .capacity = c.capacity,
                             .length = c.length,
                             .growable = c.growable,
                             .reserved = c.reserved,
                             .fail_grow = c.fail_grow,
                             .status = c.status,
                             .length_after = c.length_after,
                             .stored = c.status == fx::status_ok ? c.length_after : 0,
                             .grow_to = c.grow_to,
                             .reserved_after = c.reserved_after});
    }
    return cases;
}

// The status, the lengths and the growth the case's rule gives.
void check_odd_counts(group_checks& g, const function_descriptor& fn, const odd& c,
                      const observation& o) {
    const auto s = static_cast<fx::status>(o.status);
    const std::string at = c.name + ": ";
    g.expect(o.status == c.status, at + "status " + hex_number(s, 8));
    g.expect(o.length == c.length_after, at + "length " + std::to_string(o.length) + ", expected " +
                                             std::to_string(c.length_after));
    if (!(fn.rule == storing::padded))
        g.expect(o.reserved == c.reserved_after, at + "reserved " + std::to_string(o.reserved) +
                                                     ", expected " +
                                                     std::to_string(c.reserved_after));
    const auto& grows = o.grows;
    g.expect(c.grow_to == 0 ? grows.empty()
                            : grows.size() == 1 && grows[0].size == c.grow_to &&
                                  grows[0].from_data && grows[0].flags == fx::grow_flags,
             at + "not the growth expected");
}

// The bytes held after the call: the answer's, the blanks, then untouched.
void check_odd_bytes(group_checks& g, const odd& c, const observation& o, const bytes& want) {
    const std::string at = c.name + ": ";
    if (c.status != fx::status_ok) {
        g.expect(o.data_null, at + "the data is not null");
        return;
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

}  // namespace

// Lengths on entry other than 0 and the capacity, and capacities outside
// what a host passes (negative: nothing is held), under each rule.
void run_odd_results(suite_context& ctx, const function_descriptor* fp) {
    const function_descriptor& fn = *fp;
    const std::string f(fn.name);
    group_checks g(f + ": lengths on entry, negative capacities" +
                   ((fn.rule == storing::padded) ? "" : ", growth failing"));
    const auto args = sample_arguments(fn, 3, ctx.drawn(3));
    const bytes want = reference_answer(fn, args);
    for (const odd& c : odd_cases(fn, std::ssize(want))) {
        // The block holds the capacity, or one byte when there is none.
        const observation o = call(ctx, fn, args, nullptr,
                                   {.capacity = c.capacity,
                                    .length = c.length,
                                    .growable = c.growable,
                                    .reserved = c.reserved,
                                    .fail_grow = c.fail_grow,
                                    .look = std::max<std::int64_t>(c.capacity, 1)});
        check_odd_counts(g, fn, c, o);
        check_odd_bytes(g, c, o, want);
    }
    ctx.report(g);
}

}  // namespace blackbox
