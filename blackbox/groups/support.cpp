#include "blackbox/groups/support.hpp"

#include <algorithm>

#include "host/extensions/extension.hpp"

namespace fxbb::detail {

// Kept out of line and its writes kept, so that the compiler leaves it alone.
[[gnu::noinline]] void poison_stack(std::uint8_t with) {
    volatile std::uint8_t area[64 * 1024];
    for (std::size_t i = 0; i < sizeof area; ++i) area[i] = with;
    asm volatile("" : : "r"(area) : "memory");
}

bytes as_bytes(std::string_view s) { return {s.begin(), s.end()}; }

bool all_are(std::span<const std::uint8_t> b, std::uint8_t x) {
    return std::all_of(b.begin(), b.end(), [x](std::uint8_t c) { return c == x; });
}

std::string contract_kept(const outcome& o) {
    return o.departures == 0 ? std::string()
                             : "; the extension was called against its contract: " +
                                   fxhost::departure_text(o.departures);
}

outcome call(fxhost::host& h, const fxhost::module_view& v, int k, const std::vector<bytes>& texts,
             const double* number, fxhost::result& r, std::int64_t look) {
    reset(h);
    fxhost::args a;
    for (const auto& t : texts) a.bytes(t);
    if (number) a.number(*number);
    const fx::status s = h.call(v.impl(k), a.get(), r.get());
    return {s, r.buf().length, r.bytes(look), h.ext.counters.departures};
}

bool is_service_call(const fxhost::service_call& c, int group, int slot,
                     std::initializer_list<std::int64_t> args) {
    return !c.unexpected && c.group == group && c.slot == slot &&
           c.arg_count == static_cast<int>(args.size()) &&
           std::equal(args.begin(), args.end(), c.args.begin()) &&
           c.hidden_group == static_cast<std::uint64_t>(group) &&
           c.hidden_slot == static_cast<std::uint64_t>(slot);
}

bool only_group_used(const fxhost::host& h, int group) {
    const auto used = h.group_used();
    for (int i = 0; i < static_cast<int>(used.size()); ++i)
        if (used[static_cast<std::size_t>(i)] != (i == group ? 1 : 0)) return false;
    return true;
}

}  // namespace fxbb::detail
