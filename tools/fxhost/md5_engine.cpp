/*
 * Puts the library's choice of MD5 engine into words and works out which engines can be reached on
 * this machine. The flags go through the rule, and its reason picks the sentence, with the
 * processor named where the reason depends on it. The list of reachable engines reuses that
 * sentence for an engine the processor cannot run, and the one-line summary is built from that
 * list.
 */
#include "tools/fxhost/md5_engine.hpp"

#include "host/processor/stand_in_processor.hpp"

namespace fxhost {

namespace {

std::string vendor_text(const fx::cpu_flags& f) {
    switch (fx::cpu_vendor_of(f)) {
        case fx::cpu_vendor::intel:
            return "Intel";
        case fx::cpu_vendor::amd:
            return "AMD";
        case fx::cpu_vendor::unknown:
            break;
    }
    // Each word holds four letters, lowest byte first: 0x6F677948 gives "Hygo".
    std::string letters;
    for (const std::uint32_t w : f.vendor)
        for (int k = 0; k < 4; ++k) {
            const char ch = static_cast<char>(w >> (8 * k));
            // Bytes outside printable ASCII become '?'. Where char is signed, those from 0x80 up
            // are negative and fail the first test.
            letters += ch >= 0x20 && ch < 0x7F ? ch : '?';
        }
    return "vendor \"" + letters + "\"";
}

}  // namespace

std::string processor_text(const fx::cpu_flags& f) {
    const fx::cpu_model m = fx::cpu_model_of(f);
    return vendor_text(f) + " family " + std::to_string(m.family) + " model " +
           std::to_string(m.model);
}

std::string md5_choice_text(const fx::cpu_flags& f) {
    const fx::md5_choice c = fx::md5_choose(f);
    std::string why;
    switch (c.reason) {
        case fx::md5_reason::no_avx512vl:
            why = processor_text(f) + " has no AVX-512F and AVX-512VL";
            break;
        case fx::md5_reason::state_not_saved:
            why = "the operating system does not save the AVX-512 registers";
            break;
        case fx::md5_reason::not_measured_faster:
            why = processor_text(f) + " is not a processor where AVX-512VL was measured faster";
            break;
        case fx::md5_reason::measured_faster:
            why = processor_text(f) + " is a processor where AVX-512VL was measured faster";
            break;
    }
    return std::string(fx::md5_engine_name(c.engine)) + ": " + why;
}

std::vector<engine_reach> md5_engines_reached() {
    const fx::cpu_flags real = fx::read_cpu_flags();
    const fx::md5_engine natural = fx::md5_engine_for(real);
    std::vector<engine_reach> out{{natural, true, {}}};
    for (const fx::md5_engine e : fx::md5_engines) {
        if (e == natural) continue;
        engine_reach r{e, false, {}};
        // What the processor cannot run is ruled out first; CPUID faulting matters only for an
        // engine that could run.
        if (!fx::md5_engine_runs(e, real))
            r.missing = "the processor cannot run it (" + md5_choice_text(real) + ")";
        else if (const std::string why = standin::cpuid_faulting_missing(); !why.empty())
            r.missing = why;
        out.push_back(r);
    }
    return out;
}

std::string md5_reach_text() {
    std::string reached, not_reached;
    for (const engine_reach& r : md5_engines_reached()) {
        std::string& to = r.missing.empty() ? reached : not_reached;
        // The separator depends on which list the engine joins, since reasons follow the names in
        // the second.
        if (!to.empty()) to += r.missing.empty() ? ", " : "; ";
        to += fx::md5_engine_name(r.engine);
        if (!r.missing.empty()) to += ": " + r.missing;
    }
    return not_reached.empty() ? reached : reached + " (not " + not_reached + ")";
}

}  // namespace fxhost
