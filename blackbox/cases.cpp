#include "blackbox/cases.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "host/calls/arguments.hpp"
#include "host/calls/conversions.hpp"
#include "host/calls/result.hpp"
#include "host/extensions/extension.hpp"

namespace fxbb {

using fxhost::hex_number;
using fxhost::printable;
using fxhost::quote;

namespace {

std::string shown_bytes(std::string_view b) {
    const bool text = std::all_of(b.begin(), b.end(), [](char c) { return printable(c); });
    std::string s =
        text ? quote(b)
             : fxhost::to_hex({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
    return s.size() > 70 ? s.substr(0, 67) + "..." : s;
}

fxhost::args make_args(const std::vector<known::arg>& list) {
    fxhost::args a;
    for (const auto& x : list) {
        switch (x.how) {
            case known::arg::kind::character:
                a.text(x.bytes);
                break;
            case known::arg::kind::number:
                a.number(x.number);
                break;
            case known::arg::kind::bits:
                a.number_bits(x.bits);
                break;
            case known::arg::kind::missing:
                a.missing();
                break;
            case known::arg::kind::null_number:
                a.null_number();
                break;
        }
    }
    return a;
}

std::string bytes_text(const std::vector<std::uint8_t>& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

void reset(fxhost::host& h) {
    h.ext.faults = {};
    h.ext.counters.reset();
    h.clear_recordings();
    h.clear_group_used();
    h.fail_allocations = false;
}

void run_case(group_checks& g, fxhost::host& h, const fxhost::module_view& v,
              const known::call_case& c) {
    const int k = v.find(c.function);
    if (!g.expect(k != 0, c.label + ": no function " + c.function)) return;
    reset(h);
    fxhost::args a = make_args(c.args);
    if (c.count >= 0) a.set_count(c.count);
    fxhost::result r(c.capacity, c.fixed ? c.capacity : 0);
    const fx::status s = h.call(v.impl(k), a.get(), r.get());
    const std::string at = c.function + " " + c.label + ": ";
    if (!g.expect(s == c.status,
                  at + "status " + hex_number(s, 8) + ", expected " + hex_number(c.status, 8)))
        return;
    g.expect(h.ext.counters.balanced(), at + "the extension is not balanced");
    g.expect(h.ext.counters.departures == 0, at +
                                                 "the extension was called against its contract: " +
                                                 fxhost::departure_text(h.ext.counters.departures));
    if (c.status != fx::status_ok) {
        g.expect(r.buf().length == (c.fixed ? c.capacity : 0), at + "the result's length changed");
        // Input that cannot be read fails before any digest is started.
        g.expect(h.ext.counters.loads == 0 && h.ext.counters.refused_loads == 0,
                 at + "the extension was loaded");
        return;
    }
    const auto n = static_cast<std::int64_t>(c.result.size());
    const auto got = r.bytes(c.capacity);
    g.expect(
        r.buf().length == n && bytes_text(r.bytes()) == c.result,
        at + "gave " + shown_bytes(bytes_text(r.bytes())) + ", expected " + shown_bytes(c.result));
    g.expect(std::all_of(got.begin() + std::min<std::int64_t>(n, std::ssize(got)), got.end(),
                         [](std::uint8_t b) { return b == result_fill; }),
             at + "wrote past its result");
}

}  // namespace fxbb
