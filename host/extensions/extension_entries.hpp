// The entries a digest extension hands out, with the types the libraries
// call them with (frame/records.hpp). Each stand-in extension
// (extension.cpp, lean_extension.cpp) lists its entries in one of these, so
// that an entry of any other type does not compile.
#pragma once

#include "frame/records.hpp"

namespace standin::detail {

struct extension_entries {
    fx::load_fn load;
    fx::release_fn release;
    fx::create_fn create;
    fx::destroy_fn destroy;
    fx::update_fn update;
    fx::final_fn final;
};

}  // namespace standin::detail
