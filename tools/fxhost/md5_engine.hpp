// The MD5 engine that fxhsum binds to on this processor, by the library's
// own rule (md5/engine_choice.hpp), for describe and --version.
#pragma once

#include <string>

#include "md5/engine_choice.hpp"

namespace fxtool {

inline std::string md5_engine_text() {
    return fx::md5_engine_name(fx::md5_engine_for(fx::read_cpu_flags()));
}

}  // namespace fxtool
