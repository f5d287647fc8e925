#include <algorithm>

#include "blackbox/groups/support.hpp"
#include "blackbox/trampolines.hpp"
#include "md5/engine_choice.hpp"

namespace fxbb {

using namespace detail;

// A function of fxhsum's engines must run the engine that the library's rule
// gave the processor as it identified itself at bind (suite_context::engine;
// on a stand-in processor, as cpuid answered there): only the AVX-512VL engine writes
// xmm16-xmm31. A copy whose choice at bind is broken gives right answers at
// the wrong speed, and only this shows it. Where the processor has no such
// registers they cannot be read, and the scalar engine is the only one.
void run_md5_engine(suite_context& c, const function_descriptor* fp) {
    if (!fx::md5_engine_runs(fx::md5_engine::avx512vl, fx::read_cpu_flags())) return;
    const bool avx512vl_wanted = c.engine == fx::md5_engine::avx512vl;
    fxhost::host& h = c.h;
    const fxhost::module_view& v = c.v;
    const function_descriptor& fn = *fp;
    group_checks g(std::string(fn.name) + ": the engine the rule gives this processor");
    const int k = v.find(fn.name);
    for (std::size_t n : {0, 3, 64, 1000}) {
        const auto args = sample_arguments(fn, n, 5);
        fxhost::result r(1024, 0);
        reset(h);
        fxhost::args a;
        for (const auto& x : args) a.bytes(x);
        std::uint64_t status = 0;
        const bool written = upper_xmm_written(reinterpret_cast<const void*>(v.impl(k)),
                                               reinterpret_cast<std::uint64_t>(a.get()),
                                               reinterpret_cast<std::uint64_t>(r.get()), &status);
        const auto s = static_cast<fx::status>(status);
        g.expect(s == fx::status_ok && r.bytes() == reference_answer(fn, args),
                 std::to_string(n) + " bytes: not the digest");
        g.expect(
            written == avx512vl_wanted,
            std::to_string(n) + (written ? " bytes: the AVX-512VL engine ran, not the scalar one"
                                         : " bytes: the scalar engine ran, not the AVX-512VL one"));
    }
    c.report(g);
}

}  // namespace fxbb
