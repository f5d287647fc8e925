// fxdigest: its catalogue, dispatcher and identification values. The three
// functions themselves are in sha256_functions.cpp.
#include "digest/functions.hpp"
#include "frame/catalog.hpp"
#include "frame/identity.hpp"

namespace fx {

namespace {

constexpr func_entry func_catalog[] = {
    make_func_entry("SHA256", 1, 1, arg_type_character),
    make_func_entry("SHA256HEX", 1, 2, arg_type_character | arg_type_numeric << 3),
    make_func_entry("SHA256HMACHEX", 2, 3,
                    arg_type_character | arg_type_character << 3 | arg_type_numeric << 6),
};
static_assert(func_catalog[1].arg_types == 0x0A && func_catalog[2].arg_types == 0x52);

constexpr char revision[] = "d4e90b1f3";
constexpr char revision_2[] = "";
static_assert(identity::text_length(revision) == 9 &&
              identity::all_of(revision, identity::revision_char));

constinit const module_desc fxdigest_desc =
    identity::make_module_desc("fxdigest", 0x53480107, &module_dispatch);

}  // namespace

void* module_dispatch(std::int32_t request) {
    const func_impl impls[] = {&sha256_function, &sha256hex_function, &sha256hmachex_function};
    return dispatch(request, func_catalog, impls);
}

constinit const image_info module_image = identity::make_image_info(
    &fxdigest_desc, &module_image.desc, identity::make_version_data(revision, revision_2));

}  // namespace fx
