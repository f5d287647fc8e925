#include "blackbox/cases.hpp"
#include "blackbox/groups/groups.hpp"

namespace blackbox {

// The published and fixed answers of the function, one group each.
void run_known_answers(suite_context& ctx, const function_descriptor* f) {
    for (const auto& group : f->known_answers()) {
        group_checks g(group.title);
        for (const auto& x : group.cases) run_case(g, ctx, x);
        ctx.report(g);
    }
}

}  // namespace blackbox
