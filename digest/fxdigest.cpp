// fxdigest: its catalogue, dispatcher and identification values. Its
// functions are in sha256_functions.cpp, the HMAC engine in hmac.cpp and the
// way to the digest extension in provider.hpp.
#include "digest/functions.hpp"
#include "frame/library.hpp"

namespace fx {

namespace {

constexpr func_entry func_catalog[] = {
#include "digest/catalog.inc"
};
static_assert(func_catalog[1].arg_types == 0x0A && func_catalog[2].arg_types == 0x52);

constexpr char revision[] = "d4e90b1f3";
constexpr char revision_2[] = "";
constinit const module_desc fxdigest_desc = identity::make_module_desc("fxdigest", 0x53480107);

}  // namespace

void* module_dispatch(std::int32_t request) {
    return dispatch<func_catalog, &sha256_function, &sha256hex_function, &sha256hmachex_function>(
        request);
}

// fxdigest keeps nothing beyond the two pointers.
void module_bind() {}

constinit const image_info module_image = library_image(fxdigest_desc, revision, revision_2);

}  // namespace fx
