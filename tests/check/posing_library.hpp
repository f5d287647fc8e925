// What the check's hostile test libraries (crasher/, escape/) answer the
// host so as to pass for a library: an identification block whose
// descriptor names a dispatcher, a catalogue of one "MD5", the host's two
// requests answered from them, and a version record of zeros (no text the
// host would follow). Freestanding: no C library, nothing to construct.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/codes.hpp"
#include "frame/records.hpp"

namespace fxtest::posing {

inline constexpr fx::func_entry md5_entries[] = {
    {{'M', 'D', '5'}, 1, 1, 0x42, {0x0A, 0x00, 0x20, 0x08}, 0x02},
};

inline void put_text(char* to, const char* from) {
    while (*from != '\0') *to++ = *from++;
}

inline int handled(void*) { return 1; }

// The dispatcher's answer to a request, from the library's catalogue and
// implementation vector.
inline void* answer(std::int32_t request, fx::catalog_record& catalog, fx::func_impl* impls) {
    if (request == fx::request_catalog) return &catalog;
    if (request == fx::request_impl_vector) return impls;
    return nullptr;
}

// The block mcn_main hands over, made afresh at each binding.
inline const fx::image_info* identify(fx::image_info& image, fx::module_desc& desc,
                                      fx::module_dispatch_fn dispatch) {
    image = {};
    desc = {};
    put_text(image.marker, fx::image_marker);
    image.magic = fx::image_magic;
    image.desc = &desc;
    image.desc_ref = &image.desc;
    put_text(desc.module_name, "fxhsum  ");
    desc.interface_level = fx::desc_interface_level;
    desc.interface_code = fx::desc_interface_code;
    desc.dispatch = dispatch;
    desc.matherr_single = &handled;
    desc.matherr_extended = &handled;
    return &image;
}

inline std::uint64_t zero_version_record(fx::version_record* record) {
    auto* p = reinterpret_cast<volatile std::uint8_t*>(record);
    for (std::size_t i = 0; i < sizeof(fx::version_record); ++i) p[i] = 0;
    return 0;
}

}  // namespace fxtest::posing
