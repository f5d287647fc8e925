// fxhsum: its catalogue, dispatcher and identification values. Its function
// is in md5_function.cpp, the engines in md5.cpp and md5_avx512.cpp, the
// choice between them in engine_choice.cpp.
#include "frame/library.hpp"
#include "md5/engine_choice.hpp"
#include "md5/functions.hpp"

namespace fx {

namespace {

constexpr func_entry func_catalog[] = {
#include "md5/catalog.inc"
};
static_assert(func_catalog[0].arg_types == 0x02);

constexpr char revision[] = "h7c21a";
constexpr char revision_2[] = "m5e2026b04c1";
constinit const module_desc fxhsum_desc = identity::make_module_desc("fxhsum  ", 0x4D440105);

}  // namespace

void* module_dispatch(std::int32_t request) {
    return dispatch<func_catalog, &md5_function>(request);
}

// The MD5 engine is chosen here, once per bind, never during a digest.
void module_bind() { md5_bind_engine(); }

constinit const image_info module_image = library_image(fxhsum_desc, revision, revision_2);

}  // namespace fx
