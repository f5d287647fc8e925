#include <algorithm>

#include "blackbox/groups/support.hpp"
#include "md5/engine_choice.hpp"

namespace blackbox {

using namespace detail;

// A function of fxhsum's engines must run the engine that the library's rule
// gave the processor as it identified itself at bind (suite_context::engine;
// on a stand-in processor, as cpuid answered there): only the AVX-512VL engine writes
// xmm16-xmm31. A copy whose choice at bind is broken gives right answers at
// the wrong speed, and only this shows it. Where the processor has no such
// registers they cannot be read, and the scalar engine is the only one.
void run_md5_engine(suite_context& ctx, const function_descriptor* fp) {
    // Asked here, where the executor's stand-in processor (if any) does not
    // answer cpuid.
    if (!fx::md5_engine_runs(fx::md5_engine::avx512vl, fx::read_cpu_flags())) return;
    const bool avx512vl_wanted = ctx.engine == fx::md5_engine::avx512vl;
    const function_descriptor& fn = *fp;
    group_checks g(std::string(fn.name) + ": the engine the rule gives this processor");
    for (std::size_t n : {0, 3, 64, 1000}) {
        const auto args = sample_arguments(fn, n, ctx.drawn(5));
        call_case c = function_case(ctx, fn, args);
        c.way = call_way::upper_xmm;
        const observation o = run(ctx, c);
        const bool written = o.upper_xmm_written;
        g.expect(o.status == fx::status_ok && o.data == reference_answer(fn, args),
                 std::to_string(n) + " bytes: not the digest");
        g.expect(
            written == avx512vl_wanted,
            std::to_string(n) + (written ? " bytes: the AVX-512VL engine ran, not the scalar one"
                                         : " bytes: the scalar engine ran, not the AVX-512VL one"));
    }
    ctx.report(g);
}

}  // namespace blackbox
