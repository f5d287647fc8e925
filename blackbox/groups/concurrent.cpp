#include <array>
#include <iterator>
#include <thread>

#include "blackbox/groups/support.hpp"

namespace fxbb {

using namespace detail;

// Calls from several threads at once, each with inputs of its own: a
// function that keeps written state anywhere but on its own stack gives one
// of them a wrong answer.
void run_concurrent(suite_context& c, const function_descriptor* fp) {
    fxhost::host& h = c.h;
    const fxhost::module_view& v = c.v;
    const function_descriptor& fn = *fp;
    const std::string f(fn.name);
    constexpr int threads = 4;
    constexpr int calls = 150;
    group_checks g(f + ": " + std::to_string(threads) + " threads at once");
    const int k = v.find(f);
    reset(h);
    std::vector<std::vector<std::vector<bytes>>> args(threads);
    std::vector<std::vector<bytes>> want(threads);
    for (int th = 0; th < threads; ++th) {
        for (int i = 0; i < calls; ++i) {
            const auto n = static_cast<std::size_t>((th * 37 + i * 11) % 300);
            const auto seed = static_cast<std::uint32_t>(th * 1000 + i);
            args[static_cast<std::size_t>(th)].push_back(sample_arguments(fn, n, seed));
            want[static_cast<std::size_t>(th)].push_back(
                reference_answer(fn, args[static_cast<std::size_t>(th)].back()));
        }
    }
    std::array<int, threads> wrong{};
    std::vector<std::thread> pool;
    for (int th = 0; th < threads; ++th) {
        pool.emplace_back([&, th] {
            const auto u = static_cast<std::size_t>(th);
            for (int i = 0; i < calls; ++i) {
                const auto j = static_cast<std::size_t>(i);
                fxhost::args a;
                for (const auto& x : args[u][j]) a.bytes(x);
                fxhost::result r(1024, 0);
                if (v.impl(k)(a.get(), r.get()) != fx::status_ok || r.bytes() != want[u][j])
                    ++wrong[u];
            }
        });
    }
    for (auto& th : pool) th.join();
    for (int th = 0; th < threads; ++th)
        g.expect(wrong[static_cast<std::size_t>(th)] == 0,
                 "thread " + std::to_string(th) + ": " +
                     std::to_string(wrong[static_cast<std::size_t>(th)]) + " wrong answers");
    g.expect(h.ext.counters.balanced(), "the extension is not balanced");
    c.report(g);
}

}  // namespace fxbb
