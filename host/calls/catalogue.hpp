// A bound library as the host sees it: its records and catalogue, taken
// only after the host has checked what mcn_main returned (catalogue.cpp).
#pragma once

#include <string_view>

#include "frame/records.hpp"
#include "host/context/host.hpp"
#include "host/loader/loader.hpp"

namespace standin {

// What the host learns from a bound library: its records and catalogue.
struct module_view {
    const fx::image_info* image = nullptr;
    const fx::module_desc* desc = nullptr;
    const fx::catalog_record* catalog = nullptr;  // request 1
    fx::func_impl const* impls = nullptr;         // request 2 (slot 0 unused)

    int count() const { return catalog ? catalog->count : 0; }
    const fx::func_entry& entry(int k) const;  // 1-based, as in the vector
    fx::func_impl impl(int k) const;           // 1-based
    int find(std::string_view name) const;     // 1-based, 0 if absent
};

// Binds, then checks what mcn_main returned before following any of it: the
// block and the descriptor lie inside the library, the block carries the
// marker and magic of an image information block, and the descriptor the
// interface of a module descriptor with a dispatcher inside the library.
// Throws load_error naming the file and what is wrong.
const fx::image_info* bind_checked(host& h, const library& lib);

// bind_checked, then runs requests 1 and 2. Throws load_error when the
// dispatcher answers null.
module_view open_module(host& h, const library& lib);

}  // namespace standin
