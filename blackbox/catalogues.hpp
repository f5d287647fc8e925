// The libraries' catalogues, read from the lists the libraries build theirs
// from (md5/catalog.inc, digest/catalog.inc): what fxhost check expects of a
// deployed library, what the tests expect of a built one, and the functions
// the black-box suite knows.
#pragma once

#include <span>
#include <string_view>

#include "frame/codes.hpp"
#include "frame/dispatch.hpp"

namespace blackbox {

inline constexpr fx::func_entry fxhsum_catalogue[] = {
#include "md5/catalog.inc"
};

inline constexpr fx::func_entry fxdigest_catalogue[] = {
#include "digest/catalog.inc"
};

struct library_catalogue {
    std::string_view module;  // as in the descriptor, blanks dropped
    std::span<const fx::func_entry> functions;
};

inline constexpr library_catalogue catalogues[] = {
    {"fxhsum", fxhsum_catalogue},
    {"fxdigest", fxdigest_catalogue},
};

}  // namespace blackbox
