// What every library does with what it is: the one shape of its fx<name>.cpp.
//
// A library gives the frame its catalogue, the entry point of each function
// in catalogue order, its module descriptor and its two revisions, and
// defines from them, with the templates below, the two things the frame asks
// of it (frame/module.hpp), and beside them what it records at bind:
//
//   void* module_dispatch(std::int32_t request) {
//       return dispatch<catalogue, &first_function, &second_function>(request);
//   }
//   constinit const image_info module_image = library_image(desc, revision, revision_2);
//   void module_bind() {}
//
// The library's data keep their own names in the library's file; the
// templates add no object and no function of their own to a library.
// Included once per library, by the file that defines module_image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "frame/dispatch.hpp"
#include "frame/identity.hpp"

namespace fx {

// The dispatcher of a library whose catalogue is Catalog and whose functions,
// in catalogue order, are Impls: request 1 gives a catalogue record, request
// 2 an implementation vector, any other null.
template <const auto& Catalog, func_impl... Impls>
[[gnu::always_inline]] inline void* dispatch(std::int32_t request) {
    constexpr auto count = static_cast<std::int32_t>(std::size(Catalog));
    static_assert(sizeof...(Impls) == count, "one entry point for each catalogue entry");
    if (request == request_catalog) return make_catalog_record(count, Catalog);
    const func_impl impls[count] = {Impls...};
    if (request == request_impl_vector) return make_impl_vector(count, impls);
    return nullptr;
}

namespace identity {
// Called only where a revision is not one: the constant evaluation fails.
void not_a_revision();
}  // namespace identity

// The library's module_image, for its descriptor and revisions, each made of
// letters and digits only (revision_2 may be empty).
template <std::size_t N, std::size_t M>
consteval image_info library_image(const module_desc& desc, const char (&revision)[N],
                                   const char (&revision_2)[M]) {
    if (!identity::is_revision(revision, N - 1) || !identity::is_revision(revision_2, M - 1))
        identity::not_a_revision();
    return identity::make_module_image(desc, revision, revision_2);
}

}  // namespace fx
