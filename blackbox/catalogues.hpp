// The libraries' catalogues, read from the lists the libraries build theirs
// from (md5/catalog.inc, digest/catalog.inc): what fxhost check expects of a
// deployed library, what the tests expect of a built one, and the functions
// the black-box suite knows.
#pragma once

#include <span>
#include <string_view>

#include "frame/codes.hpp"
#include "frame/dispatch.hpp"

namespace fxbb {

inline constexpr fx::func_entry fxhsum_catalogue[] = {
#define FX_FUNCTION(name, min_args, max_args, arg_types) \
    fx::make_func_entry(name, min_args, max_args, arg_types),
#include "md5/catalog.inc"
#undef FX_FUNCTION
};

inline constexpr fx::func_entry fxdigest_catalogue[] = {
#define FX_FUNCTION(name, min_args, max_args, arg_types) \
    fx::make_func_entry(name, min_args, max_args, arg_types),
#include "digest/catalog.inc"
#undef FX_FUNCTION
};

struct library_catalogue {
    std::string_view module;  // as in the descriptor, blanks dropped
    std::span<const fx::func_entry> functions;
};

inline constexpr library_catalogue catalogues[] = {
    {"fxhsum", fxhsum_catalogue},
    {"fxdigest", fxdigest_catalogue},
};

}  // namespace fxbb
