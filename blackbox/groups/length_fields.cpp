#include <array>

#include "blackbox/groups/support.hpp"
#include "blackbox/rule_tables.hpp"

namespace blackbox {

using namespace detail;

// Length fields as a host lays them out (rule_tables.hpp), with words above
// the low 32 bits that the functions counting in 32 bits must ignore, and
// low words of 2^31 or more that they must refuse before reading anything.
void run_length_fields(suite_context& ctx, const function_descriptor* fp) {
    const function_descriptor& fn = *fp;
    const std::string f(fn.name);
    // A low word of 2^31 or more is refused, or read unsigned.
    const bool refuses = fn.lengths == length_rule::low_word_signed;
    group_checks g(f + (refuses ? ": lengths read in 32 bits, 2^31 and more refused"
                                : ": lengths read in their low 32 bits"));
    const std::string_view text = length_case_text;
    const bytes data = as_bytes(text);
    // What the other argument of a keyed function holds: a key of more than a
    // block, a message of two digits.
    const std::array<bytes, 2> fillers = {bytes(130, 'a'), as_bytes("00")};
    const bool has_indicator = fn.indicator_bits() != 0;
    for (const length_case& lf : length_cases()) {
        if (!refuses && lf.count < 0) continue;
        const bytes read = lf.count < 0 ? bytes{} : bytes(data.begin(), data.begin() + lf.count);
        for (int place = 0; place < fn.texts; ++place) {
            for (bool hex : {false, true}) {
                if (hex && !has_indicator) continue;
                std::vector<known::arg> a;
                std::vector<bytes> plain;
                const bytes decoded = standin::from_hex(std::string_view(
                    reinterpret_cast<const char*>(read.data()), read.size() & ~std::size_t{1}));
                for (int i = 0; i < fn.texts; ++i) {
                    if (i == place) {
                        a.push_back({.how = known::arg::kind::raw,
                                     .bytes = std::string(text),
                                     .length = lf.length});
                        plain.push_back(hex ? decoded : read);
                        continue;
                    }
                    const bytes& filler = fillers[static_cast<std::size_t>(i)];
                    a.push_back(known::chars({filler.begin(), filler.end()}));
                    plain.push_back(
                        hex ? standin::from_hex(std::string_view(
                                  reinterpret_cast<const char*>(filler.data()), filler.size()))
                            : filler);
                }
                if (has_indicator) a.push_back(known::number(hex ? fn.indicator_bits() : 0.0));
                // An odd count is not hexadecimal.
                const bool fails = lf.count < 0 || (hex && lf.count % 2 != 0);
                const observation o =
                    run(ctx, {.what = action::function, .slot = ctx.slot(fn), .args = a});
                const std::string at = "length " +
                                       hex_number(static_cast<std::uint64_t>(lf.length)) +
                                       (fn.texts == 2 ? place == 0 ? " (key)" : " (message)" : "") +
                                       (hex ? ", hexadecimal" : "") + ": ";
                if (fails) {
                    g.expect(o.status == fx::status_invalid_input && o.ext.loads == 0 &&
                                 o.ext.refused_loads == 0 && o.length == 0,
                             at + "not refused before any digest");
                    continue;
                }
                g.expect(o.status == fx::status_ok && o.data == reference_answer(fn, plain),
                         at + "not the digest of the first " + std::to_string(lf.count) + " bytes");
            }
        }
    }
    ctx.report(g);
}

}  // namespace blackbox
