#include "blackbox/groups/support.hpp"

namespace fxbb {

using namespace detail;

// Windows: the DLL's load-time entry answers 1 to each of the four
// notifications (nothing elsewhere, where there is none).
void run_entry(suite_context& c, const function_descriptor*) {
    const fxhost::library& lib = c.lib;
    const auto entry = lib.pe_entry_point();
    if (!entry) return;
    group_checks g("the DLL's load-time entry");
    for (std::uint32_t reason : {1u, 2u, 3u, 0u})
        g.expect(entry(lib.native_handle(), reason, nullptr) == 1,
                 "notification " + std::to_string(reason) + " not answered 1");
    c.report(g);
}

}  // namespace fxbb
