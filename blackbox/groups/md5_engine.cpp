#include <algorithm>

#include "blackbox/groups/support.hpp"
#include "blackbox/trampolines.hpp"
#include "md5/engine_choice.hpp"

namespace fxbb {

using namespace detail;

// On a processor with AVX-512VL, a function of fxhsum's engine must run its
// AVX-512VL form, as the library's rule says: only that engine writes xmm16-xmm31. A copy whose
// choice at bind is broken gives right answers, slowly, and only this shows
// it. Elsewhere the registers cannot be read, and the scalar engine is the
// only one there is.
void run_md5_engine(suite_context& c, const function_descriptor* fp) {
    if (fx::md5_engine_for(fx::read_cpu_flags()) != fx::md5_engine::avx512vl) return;
    fxhost::host& h = c.h;
    const fxhost::module_view& v = c.v;
    const function_descriptor& fn = *fp;
    group_checks g(std::string(fn.name) + ": the AVX-512VL engine on this processor");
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
        g.expect(written, std::to_string(n) + " bytes: the scalar engine ran");
    }
    c.report(g);
}

}  // namespace fxbb
