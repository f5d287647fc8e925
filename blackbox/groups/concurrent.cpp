/*
 * Builds a list of calls for each thread, works out every expected answer from the reference
 * digests beforehand, and sends all the lists to the executor as a single case. The answers that
 * come back are matched by thread and by position in the list, so the call lists and the expected
 * answers must be filled in step. The extension's counters are then judged once for all threads
 * together.
 */
#include <array>
#include <iterator>

#include "blackbox/groups/support.hpp"

namespace blackbox {

using namespace detail;

// Calls from several threads at once, each with inputs of its own: a
// function that keeps written state anywhere but on its own stack gives one
// of them a wrong answer.
void run_concurrent(suite_context& ctx, const function_descriptor* fp) {
    const function_descriptor& fn = *fp;
    const std::string f(fn.name);
    constexpr int threads = 4;
    constexpr int calls = 150;
    group_checks g(f + ": " + std::to_string(threads) + " threads at once");
    call_case c{.what = action::concurrent, .slot = ctx.slot(fn)};
    std::vector<std::vector<bytes>> want(threads);
    c.threads.resize(threads);
    for (int th = 0; th < threads; ++th) {
        const auto u = static_cast<std::size_t>(th);
        for (int i = 0; i < calls; ++i) {
            // Lengths run from 0 to 299: thread 1, call 24 gives (37 + 264) % 300 = 1. As 11 and
            // 300 share no factor, no length repeats within one thread's 150 calls.
            const auto n = static_cast<std::size_t>((th * 37 + i * 11) % 300);
            const auto args =
                sample_arguments(fn, n, ctx.drawn(static_cast<std::uint32_t>(th * 1000 + i)));
            c.threads[u].push_back(text_args(args));
            want[u].push_back(reference_answer(fn, args));
        }
    }
    const observation o = run(ctx, c);
    for (int th = 0; th < threads; ++th) {
        const auto u = static_cast<std::size_t>(th);
        int wrong = 0;
        for (int i = 0; i < calls; ++i) {
            const auto j = static_cast<std::size_t>(i);
            // A missing list or answer counts as wrong instead of being read out of range.
            const bool seen = u < o.threads.size() && j < o.threads[u].size();
            if (!seen || o.threads[u][j].status != fx::status_ok ||
                o.threads[u][j].data != want[u][j])
                ++wrong;
        }
        g.expect(wrong == 0,
                 "thread " + std::to_string(th) + ": " + std::to_string(wrong) + " wrong answers");
    }
    g.expect(o.ext.balanced(), "the extension is not balanced");
    ctx.report(g);
}

}  // namespace blackbox
