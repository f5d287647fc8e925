#include "blackbox/groups/support.hpp"

namespace blackbox {

using namespace detail;

// Windows: the DLL's load-time entry answers 1 to each of the four
// notifications (nothing elsewhere, where there is none).
void run_entry(suite_context& ctx, const function_descriptor*) {
    group_checks g("the DLL's load-time entry");
    for (std::uint32_t reason : {1u, 2u, 3u, 0u}) {
        const observation o =
            ctx.exec.run({.what = action::dll_entry, .slot = static_cast<int>(reason)});
        if (!o.done) {
#if defined(_WIN32)
            // A DLL has one: a child that says otherwise is not believed.
            g.expect(false, "no load-time entry: " + o.why);
            break;
#else
            return;  // none here
#endif
        }
        g.expect(o.status == 1, "notification " + std::to_string(reason) + " not answered 1");
    }
    ctx.report(g);
}

}  // namespace blackbox
