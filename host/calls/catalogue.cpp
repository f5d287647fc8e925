// A bound library's catalogue: its entries and implementations by number and
// by name, after the host has checked the records that describe them.

#include "host/calls/catalogue.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

#include "host/calls/conversions.hpp"
#include "host/context/host.hpp"

namespace standin {

const fx::func_entry& module_view::entry(int k) const {
    // count() is 0 while catalog is null, so the range check already refuses each k then, and
    // catalog->entries is not reached through a null pointer.
    if (k < 1 || k > count() || !catalog->entries)
        throw std::out_of_range("no catalogue entry " + std::to_string(k));
    // The entries start at index 0 and the implementations at index 1: for k = 1 this reads
    // entries[0], while impl reads impls[1].
    return catalog->entries[k - 1];
}

fx::func_impl module_view::impl(int k) const {
    if (k < 1 || k > count() || !impls)
        throw std::out_of_range("no implementation " + std::to_string(k));
    return impls[k];
}

int module_view::find(std::string_view name) const {
    if (!catalog || !catalog->entries) return 0;
    for (int k = 1; k <= count(); ++k) {
        const auto& e = catalog->entries[k - 1];
        // strnlen stops at the end of the array, so a name that fills the field without a
        // terminator is still compared in bounds. The match is exact, case and blanks included,
        // and the lowest number wins among equal names.
        if (std::string_view(e.name, strnlen(e.name, sizeof e.name)) == name) return k;
    }
    return 0;
}

const fx::image_info* bind_checked(host& h, const library& lib) {
    const std::string who = "library '" + lib.path() + "'";
    const fx::image_info* image = h.bind(lib);
    if (!image) throw load_error(who + ": mcn_main returned null");
    // This must come before the first read through image: the marker and magic below may be read
    // only once the whole block is known to lie in the library. The descriptor is treated the same
    // way further down.
    if (!lib.holds(image, sizeof *image))
        throw load_error(who + ": mcn_main returned an address outside the library");
    if (std::memcmp(image->marker, fx::image_marker, sizeof fx::image_marker - 1) != 0)
        throw load_error(who + ": what mcn_main returned is no image information block (marker)");
    if (image->magic != fx::image_magic)
        throw load_error(who + ": the image information block has the wrong magic number " +
                         hex_number(image->magic, 8));
    const fx::module_desc* desc = image->desc;
    if (!desc) throw load_error(who + ": its image information names no module descriptor");
    if (!lib.holds(desc, sizeof *desc))
        throw load_error(who + ": its module descriptor lies outside the library");
    if (desc->interface_level != fx::desc_interface_level ||
        desc->interface_code != fx::desc_interface_code)
        throw load_error(who + ": its module descriptor has an unknown interface (level " +
                         std::to_string(desc->interface_level) + ", code " +
                         hex_number(desc->interface_code, 8) + ")");
    if (!desc->dispatch) throw load_error(who + ": its module descriptor names no dispatcher");
    // One byte is asked for because the length of the dispatcher's code is not known; this settles
    // only where it starts.
    if (!lib.holds(reinterpret_cast<const void*>(desc->dispatch), 1))
        throw load_error(who + ": its dispatcher lies outside the library");
    return image;
}

module_view open_module(host& h, const library& lib) {
    const std::string who = "library '" + lib.path() + "'";
    module_view v;
    // Binding again is harmless (it stores the same pointers) and makes h the
    // host whose allocator and services the requests below reach.
    v.image = bind_checked(h, lib);
    v.desc = v.image->desc;
    // The answer carries no type, so the request constant and the cast must agree. Null ends in
    // load_error here and for request 2, so a returned view has all four pointers set.
    v.catalog = static_cast<const fx::catalog_record*>(h.dispatch(*v.desc, fx::request_catalog));
    if (!v.catalog)
        throw load_error(who + ": the dispatcher returned null for request 1 (catalogue)");
    v.impls = static_cast<fx::func_impl const*>(h.dispatch(*v.desc, fx::request_impl_vector));
    if (!v.impls)
        throw load_error(who + ": the dispatcher returned null for request 2 (implementations)");
    return v;
}

}  // namespace standin
