// The function catalogue and the dispatcher protocol: how a library tells
// its host which functions it offers.
//
// Each library keeps its catalogue as constant data (func_entry records built
// by make_func_entry) and has its own module_dispatch, which answers
// request 1 with make_catalog_record, request 2 with make_impl_vector, and
// any other request with null. Both records come from the host allocator and
// belong to the host from then on.
#pragma once

#include <cstdint>

#include "frame/records.hpp"

namespace fx {

// Called only for a name longer than a catalogue entry keeps: the constant
// evaluation of the catalogue fails.
void name_too_long_for_catalogue();

// Names stay within 15 characters, so that bytes 15 to 23 of the field are
// always zero and the host finds the name's end inside it.
inline constexpr int longest_function_name = 15;
static_assert(longest_function_name < sizeof(func_entry{}.name));

// A catalogue entry; attr1 and attr2 are the same in every entry.
constexpr func_entry make_func_entry(const char* name, std::uint16_t min_args,
                                     std::uint16_t max_args, std::uint32_t arg_types) {
    func_entry e{};
    int length = 0;
    while (name[length] != '\0') ++length;
    if (length > longest_function_name) name_too_long_for_catalogue();
    for (int i = 0; i < length; ++i) e.name[i] = name[i];
    e.min_args = min_args;
    e.max_args = max_args;
    e.attr1 = entry_attr1;
    for (int i = 0; i < 4; ++i) e.attr2[i] = entry_attr2[i];
    e.arg_types = arg_types;
    return e;
}

// A new catalog_record for the `count` entries at `catalog`. Bytes 4 to 7
// are left as allocated.
void* make_catalog_record(std::int32_t count, const func_entry* catalog);

// A new impl_vector whose slots 1 to count receive the `count` entry points
// at `impls`, in order; slot 0 is left as allocated. The list is copied, so
// it need not outlive the call. A count of 0 or less copies nothing.
void* make_impl_vector(std::int32_t count, const func_impl* impls);

// Both return null, after reporting out-of-memory (out_of_memory_code and
// out_of_memory_detail, frame/codes.hpp) to the host, when the allocator
// fails.

}  // namespace fx
