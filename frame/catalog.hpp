// The function catalogue and the dispatcher protocol.
#pragma once

#include <cstdint>

#include "frame/records.hpp"

namespace fx {

// A catalogue entry; attr1 and attr2 are the same in every entry.
constexpr func_entry make_func_entry(const char* name, std::uint16_t min_args,
                                     std::uint16_t max_args, std::uint32_t arg_types) {
    func_entry e{};
    // Names stay within 15 characters, so bytes 16 to 23 are always zero.
    for (int i = 0; i < 15 && name[i] != '\0'; ++i) e.name[i] = name[i];
    e.min_args = min_args;
    e.max_args = max_args;
    e.attr1 = 0x42;
    e.attr2[0] = 0x0A;
    e.attr2[1] = 0x00;
    e.attr2[2] = 0x20;
    e.attr2[3] = 0x08;
    e.arg_types = arg_types;
    return e;
}

// Request 1: a new catalog_record for `count` entries at `catalog`.
// Request 2: a new impl_vector whose slots 1 to count receive `impls`.
// Records come from the host allocator and belong to the host. Returns null,
// after reporting out-of-memory to the host, when the allocator fails, and
// null silently for any other request.
void* make_dispatch_record(std::int32_t request, std::int32_t count, const func_entry* catalog,
                           const func_impl* impls);

// The body of every library's module_dispatch: the catalogue for request 1,
// the list of implementations (in catalogue order) for request 2.
template <std::int32_t N>
void* dispatch(std::int32_t request, const func_entry (&catalog)[N], const func_impl (&impls)[N]) {
    if (request == request_catalog) return make_dispatch_record(request, N, catalog, nullptr);
    return make_dispatch_record(request, N, nullptr, impls);
}

}  // namespace fx
