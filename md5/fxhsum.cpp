// fxhsum: the "MD5" function, its catalogue and its identification values.
//
//   MD5(text)  the 16-byte MD5 digest (RFC 1321) of text, over exactly its
//              length; trailing blanks count. Binary result, blank-padded
//              when the result has a fixed length. Always status 0.
//
// The digest is computed here, by the library's own engine (md5.cpp); the
// function needs no host service.
#include "frame/call.hpp"
#include "frame/catalog.hpp"
#include "frame/identity.hpp"
#include "md5/md5.hpp"

namespace fx {

namespace {

// Only the low 32 bits of the length reach the engine, whose length is a
// 32-bit count; a host does not pass values of 4 GiB or more.
status md5_function(const arg_list* args, result_buf* result) {
    const char_arg& text = char_argument(*args, 1);
    std::uint8_t digest[md5_size];
    md5_oneshot(text.data, static_cast<std::uint32_t>(text.length), digest);
    result_put_padded(*result, digest, md5_size);
    return status_ok;
}
static_assert(std::is_same_v<decltype(&md5_function), func_impl>);

constexpr func_entry func_catalog[] = {
    make_func_entry("MD5", 1, 1, arg_type_character),
};

constexpr char revision[] = "h7c21a";
constexpr char revision_2[] = "m5e2026b04c1";
static_assert(identity::text_length(revision) == 6 &&
              identity::all_of(revision, identity::revision_char));
static_assert(identity::text_length(revision_2) == 12 &&
              identity::all_of(revision_2, identity::revision_char));

constinit const module_desc fxhsum_desc =
    identity::make_module_desc("fxhsum  ", 0x4D440105, &module_dispatch);

}  // namespace

void* module_dispatch(std::int32_t request) {
    const func_impl impls[] = {&md5_function};
    return dispatch(request, func_catalog, impls);
}

constinit const image_info module_image = identity::make_image_info(
    &fxhsum_desc, &module_image.desc, identity::make_version_data(revision, revision_2));

}  // namespace fx
