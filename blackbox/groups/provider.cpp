#include "blackbox/groups/support.hpp"
#include "blackbox/limits.hpp"
#include "frame/services.hpp"

namespace fxbb {

using namespace detail;

// The functions that use the extension, on a context that has no provider
// service: as if the extension could not be loaded, and nothing of it
// reached. Binds the library again afterwards, with its provider service.
void run_provider(suite_context& c, const function_descriptor*) {
    fxhost::host& h = c.h;
    const fxhost::module_view& v = c.v;
    group_checks g("a context without a provider service");
    h.withhold_provider(true);
    h.bind(c.lib);
    constexpr const char* texts[] = {"abc", "message"};
    for (const function_descriptor* fn : c.functions) {
        if (!fn->uses_extension) continue;
        reset(h);
        fxhost::args a;
        for (int i = 0; i < fn->texts; ++i) a.text(texts[i]);
        fxhost::result r(5000, 0);
        const fx::status s = h.call(v.impl(v.find(fn->name)), a.get(), r.get());
        const std::string at = std::string(fn->name) + ": ";
        const bool sha = fn->raises_unavailable;
        g.expect(s == fn->extension_failure, at + "status " + hex_number(s, 8));
        g.expect(r.buf().length == 0 && r.grows().empty() && all_are(r.bytes(5000), result_fill),
                 at + "the result was touched");
        g.expect(h.ext.counters.loads == 0 && h.ext.counters.refused_loads == 0 &&
                     h.ext.counters.bad_loads == 0,
                 at + "the extension's loader was reached");
        const auto calls = h.service_calls();
        const fx::service_id& unavailable = fx::services::ext_unavailable;
        g.expect(sha ? calls.size() == 1 &&
                           is_service_call(
                               calls[0], unavailable.group, unavailable.slot,
                               {fxlimits::ext_unavailable_code, fxlimits::ext_unavailable_detail})
                     : calls.empty(),
                 at + (sha ? "no extension-unavailable error (" +
                                 std::to_string(fxlimits::ext_unavailable_code) + ", " +
                                 std::to_string(fxlimits::ext_unavailable_detail) + ")"
                           : "a service call"));
        g.expect(h.messages().empty(), at + "a host message");
    }
    h.withhold_provider(false);
    h.bind(c.lib);
    c.report(g);
}

}  // namespace fxbb
