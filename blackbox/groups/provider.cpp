#include "blackbox/groups/support.hpp"
#include "blackbox/limits.hpp"
#include "frame/services.hpp"

namespace blackbox {

using namespace detail;

// The functions that use the extension, on a context that has no provider
// service: as if the extension could not be loaded, and nothing of it
// reached. Binds the library again afterwards, with its provider service.
void run_provider(suite_context& ctx, const function_descriptor*) {
    group_checks g("a context without a provider service");
    run(ctx, {.what = action::bind, .withhold_provider = true});
    constexpr const char* texts[] = {"abc", "message"};
    constexpr std::int64_t capacity = 5000;
    for (const function_descriptor* fn : ctx.functions) {
        if (!fn->uses_extension) continue;
        std::vector<bytes> args;
        for (int i = 0; i < fn->texts; ++i) args.push_back(as_bytes(texts[i]));
        const observation o =
            call(ctx, *fn, args, nullptr, {.capacity = capacity, .look = capacity});
        const std::string at = std::string(fn->name) + ": ";
        const bool sha = fn->raises_unavailable;
        g.expect(o.status == fn->extension_failure,
                 at + "status " + hex_number(static_cast<fx::status>(o.status), 8));
        g.expect(o.length == 0 && o.grows.empty() && std::ssize(o.data) == capacity &&
                     all_are(o.data, result_fill),
                 at + "the result was touched");
        g.expect(o.ext.loads == 0 && o.ext.refused_loads == 0 && o.ext.bad_loads == 0,
                 at + "the extension's loader was reached");
        const auto& calls = o.service_calls;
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
        g.expect(o.messages.empty(), at + "a host message");
    }
    run(ctx, {.what = action::bind, .withhold_provider = false});
    ctx.report(g);
}

}  // namespace blackbox
