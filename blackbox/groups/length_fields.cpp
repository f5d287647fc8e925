#include <array>

#include "blackbox/groups/support.hpp"

namespace fxbb {

using namespace detail;

// Length fields as a host lays them out, with words above the low 32 bits
// that the functions counting in 32 bits must ignore, and low words of 2^31
// or more that they must refuse before reading anything. count: what is
// read, or -1 for a refusal.
namespace {

struct length_field {
    std::int64_t length;
    std::int64_t count;
};
constexpr length_field length_fields[] = {
    {6, 6},         {0x1'0000'0006LL, 6}, {0x7'0000'0006LL, 6}, {0x2'0000'0002LL, 2},
    {INT64_MIN, 0}, {0x8000'0000LL, -1},  {0xFFFF'FFFFLL, -1},  {0x1'8000'0000LL, -1},
    {-1, -1},
};

}  // namespace

void run_length_fields(suite_context& c, const function_descriptor* fp) {
    fxhost::host& h = c.h;
    const fxhost::module_view& v = c.v;
    const function_descriptor& fn = *fp;
    const std::string f(fn.name);
    // A low word of 2^31 or more is refused, or read unsigned.
    const bool refuses = fn.lengths == length_rule::low_word_signed;
    group_checks g(f + (refuses ? ": lengths read in 32 bits, 2^31 and more refused"
                                : ": lengths read in their low 32 bits"));
    const int k = v.find(f);
    static constexpr std::string_view text = "6162636465666768";
    const bytes data = as_bytes(text);
    // What the other argument of a keyed function holds: a key of more than a
    // block, a message of two digits.
    const std::array<bytes, 2> fillers = {bytes(130, 'a'), as_bytes("00")};
    const bool has_indicator = fn.indicator_bits() != 0;
    for (const auto& lf : length_fields) {
        if (!refuses && lf.count < 0) continue;
        const bytes read = lf.count < 0 ? bytes{} : bytes(data.begin(), data.begin() + lf.count);
        for (int place = 0; place < fn.texts; ++place) {
            for (bool hex : {false, true}) {
                if (hex && !has_indicator) continue;
                reset(h);
                fxhost::args a;
                std::vector<bytes> plain;
                const bytes decoded = fxhost::from_hex(std::string_view(
                    reinterpret_cast<const char*>(read.data()), read.size() & ~std::size_t{1}));
                for (int i = 0; i < fn.texts; ++i) {
                    if (i == place) {
                        a.raw_char(lf.length, data.data());
                        plain.push_back(hex ? decoded : read);
                        continue;
                    }
                    const bytes& filler = fillers[static_cast<std::size_t>(i)];
                    a.bytes(filler);
                    plain.push_back(
                        hex ? fxhost::from_hex(std::string_view(
                                  reinterpret_cast<const char*>(filler.data()), filler.size()))
                            : filler);
                }
                if (has_indicator) a.number(hex ? fn.indicator_bits() : 0.0);
                // An odd count is not hexadecimal.
                const bool fails = lf.count < 0 || (hex && lf.count % 2 != 0);
                fxhost::result r(1024, 0);
                const fx::status s = h.call(v.impl(k), a.get(), r.get());
                const std::string at = "length " +
                                       hex_number(static_cast<std::uint64_t>(lf.length)) +
                                       (fn.texts == 2 ? place == 0 ? " (key)" : " (message)" : "") +
                                       (hex ? ", hexadecimal" : "") + ": ";
                if (fails) {
                    g.expect(s == fx::status_invalid_input && h.ext.counters.loads == 0 &&
                                 h.ext.counters.refused_loads == 0 && r.buf().length == 0,
                             at + "not refused before any digest");
                    continue;
                }
                g.expect(s == fx::status_ok && r.bytes() == reference_answer(fn, plain),
                         at + "not the digest of the first " + std::to_string(lf.count) + " bytes");
            }
        }
    }
    c.report(g);
}

}  // namespace fxbb
