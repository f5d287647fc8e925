#include "blackbox/cases.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox/groups/support.hpp"
#include "host/calls/conversions.hpp"
#include "host/extensions/extension.hpp"

namespace blackbox {

using standin::hex_number;
using standin::printable;
using standin::quote;

namespace {

std::string shown_bytes(std::string_view b) {
    const bool text = std::all_of(b.begin(), b.end(), [](char c) { return printable(c); });
    std::string s =
        text ? quote(b)
             : standin::to_hex({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
    return s.size() > 70 ? s.substr(0, 67) + "..." : s;
}

std::string bytes_text(const std::vector<std::uint8_t>& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

void run_case(group_checks& g, suite_context& ctx, const known::call_case& c) {
    const function_descriptor* f = descriptor_for(c.function);
    const int k = f ? ctx.slot(*f) : 0;
    if (!g.expect(k != 0, c.label + ": no function " + c.function)) return;
    const observation o =
        detail::run(ctx, {.what = action::function,
                          .slot = k,
                          .args = c.args,
                          .count = c.count,
                          .result = {.capacity = c.capacity,
                                     .length = c.fixed ? c.capacity : 0,
                                     .look = std::max<std::int64_t>(c.capacity, 0)}});
    const auto s = static_cast<fx::status>(o.status);
    const std::string at = c.function + " " + c.label + ": ";
    if (!g.expect(s == c.status,
                  at + "status " + hex_number(s, 8) + ", expected " + hex_number(c.status, 8)))
        return;
    g.expect(o.ext.balanced(), at + "the extension is not balanced");
    g.expect(o.ext.departures == 0, at + "the extension was called against its contract: " +
                                        standin::departure_text(o.ext.departures));
    if (c.status != fx::status_ok) {
        g.expect(o.length == (c.fixed ? c.capacity : 0), at + "the result's length changed");
        // Input that cannot be read fails before any digest is started.
        g.expect(o.ext.loads == 0 && o.ext.refused_loads == 0, at + "the extension was loaded");
        return;
    }
    const auto n = static_cast<std::int64_t>(c.result.size());
    const bytes& got = o.data;
    const auto stored =
        std::min<std::int64_t>(std::max<std::int64_t>(o.length, 0), std::ssize(got));
    const std::string gave = bytes_text(bytes(got.begin(), got.begin() + stored));
    g.expect(o.length == n && gave == c.result,
             at + "gave " + shown_bytes(gave) + ", expected " + shown_bytes(c.result));
    g.expect(std::ssize(got) == std::max<std::int64_t>(c.capacity, 0) &&
                 std::all_of(got.begin() + std::min<std::int64_t>(n, std::ssize(got)), got.end(),
                             [](std::uint8_t b) { return b == result_fill; }),
             at + "wrote past its result");
}

}  // namespace blackbox
