// fxhsum: its catalogue, dispatcher and identification values. Its function
// is in md5_function.cpp, the engines in md5.cpp and md5_avx512.cpp, the
// choice between them in engine_choice.cpp.
#include "frame/dispatch.hpp"
#include "frame/identity.hpp"
#include "md5/engine_choice.hpp"
#include "md5/functions.hpp"

namespace fx {

namespace {

constexpr func_entry func_catalog[] = {
    make_func_entry("MD5", 1, 1, arg_type_character),
};
constexpr std::int32_t func_count = sizeof func_catalog / sizeof func_catalog[0];

constexpr char revision[] = "h7c21a";
constexpr char revision_2[] = "m5e2026b04c1";
static_assert(identity::is_revision(revision, 6) && identity::is_revision(revision_2, 12));

constinit const module_desc fxhsum_desc = identity::make_module_desc("fxhsum  ", 0x4D440105);

}  // namespace

void* module_dispatch(std::int32_t request) {
    if (request == request_catalog) return make_catalog_record(func_count, func_catalog);
    // In catalogue order.
    const func_impl impls[func_count] = {&md5_function};
    if (request == request_impl_vector) return make_impl_vector(func_count, impls);
    return nullptr;
}

// The MD5 engine is chosen here, once per bind, never during a digest.
void module_bind() { md5_bind_engine(); }

constinit const image_info module_image =
    identity::make_module_image(fxhsum_desc, revision, revision_2);

}  // namespace fx
