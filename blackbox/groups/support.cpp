/*
 * Builds the calls that the suite's groups make, passes them to the context's executor and reads
 * what comes back. The usual path is call: function_case looks up the slot of a descriptor and
 * wraps the texts as arguments, then run has the executor perform the case. The other helpers
 * judge an observation or its bytes and change nothing.
 */
#include "blackbox/groups/support.hpp"

#include <algorithm>

#include "host/extensions/extension.hpp"

namespace blackbox::detail {

bytes as_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// An empty span gives true, so a caller that needs bytes to be there has to check the size as
// well.
bool all_are(std::span<const std::uint8_t> b, std::uint8_t x) {
    return std::all_of(b.begin(), b.end(), [x](std::uint8_t c) { return c == x; });
}

std::vector<known::arg> text_args(const std::vector<bytes>& texts, const double* number) {
    std::vector<known::arg> out;
    for (const auto& t : texts) out.push_back(known::chars({t.begin(), t.end()}));
    if (number) out.push_back(known::number(*number));
    return out;
}

call_case function_case(const suite_context& ctx, const function_descriptor& fn,
                        const std::vector<bytes>& texts, const double* number, result_spec r) {
    return {.what = action::function,
            .slot = ctx.slot(fn),
            .args = text_args(texts, number),
            .result = r};
}

observation run(suite_context& ctx, const call_case& c) { return performed(ctx.exec, c); }

observation call(suite_context& ctx, const function_descriptor& fn, const std::vector<bytes>& texts,
                 const double* number, result_spec r) {
    return run(ctx, function_case(ctx, fn, texts, number, r));
}

std::string contract_kept(const observation& o) {
    return o.ext.departures == 0 ? std::string()
                                 : "; the extension was called against its contract: " +
                                       standin::departure_text(o.ext.departures);
}

// The argument counts are compared before the arguments, because std::equal walks c.args for as
// many elements as args has.
bool is_service_call(const standin::service_call& c, int group, int slot,
                     std::initializer_list<std::int64_t> args) {
    return !c.unexpected && c.group == group && c.slot == slot &&
           c.arg_count == static_cast<int>(args.size()) &&
           std::equal(args.begin(), args.end(), c.args.begin()) &&
           c.hidden_group == static_cast<std::uint64_t>(group) &&
           c.hidden_slot == static_cast<std::uint64_t>(slot);
}

// With group 2, only the flag at index 2 may be 1. A group outside the range, such as -1, matches
// no index, so then all flags must be 0.
bool only_group_used(const observation& o, int group) {
    if (o.group_used.size() != fx::service_groups) return false;
    for (int i = 0; i < static_cast<int>(o.group_used.size()); ++i)
        if (o.group_used[static_cast<std::size_t>(i)] != (i == group ? 1 : 0)) return false;
    return true;
}

}  // namespace blackbox::detail
