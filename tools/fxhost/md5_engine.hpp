// The MD5 engine that fxhsum binds to on this processor, and why, by the
// library's own rule (md5/engine_choice.hpp), for --version, describe, speed
// and check.
#pragma once

#include <string>
#include <vector>

#include "md5/engine_choice.hpp"

namespace fxhost {

// "AMD family 26 model 2", "Intel family 6 model 143"; a vendor the rule
// does not know by its letters: vendor "HygonGenuine" family 24 model 0.
std::string processor_text(const fx::cpu_flags& f);

// The engine the rule gives f and why, e.g. "scalar: AMD family 26 model 2
// is not a processor where AVX-512VL was measured faster".
std::string md5_choice_text(const fx::cpu_flags& f);

// The same for the processor this runs on.
inline std::string md5_engine_text() { return md5_choice_text(fx::read_cpu_flags()); }

struct engine_reach {
    fx::md5_engine engine;
    bool natural = false;  // the engine the rule gives the processor as it is
    std::string missing;   // empty: fxhost check reaches it; else why not
};

// What fxhost check can reach of every engine here, the natural one first:
// another engine only on a stand-in processor (host/processor).
std::vector<engine_reach> md5_engines_reached();

// "scalar, AVX-512VL", or "scalar (not AVX-512VL: why)": for --version.
std::string md5_reach_text();

}  // namespace fxhost
