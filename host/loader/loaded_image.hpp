// The headers of an image the system has loaded (on Windows the module
// handle is its base address), shared by the loader and the guard
// enforcement.
#pragma once

#include <cstring>
#include <span>

#include "binfmt/pe.hpp"

namespace standin::detail {

// The image's PE32+ headers, or null when the module holds none.
inline const binfmt::pe::nt_headers* loaded_pe_headers(const void* module) {
    namespace pe = binfmt::pe;
    const auto* base = static_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const pe::dos_header*>(base);
    if (dos->magic != pe::dos_magic) return nullptr;
    const auto* nt = reinterpret_cast<const pe::nt_headers*>(base + dos->new_header);
    if (nt->signature != pe::nt_signature || nt->optional.magic != pe::pe32_plus_magic)
        return nullptr;
    return nt;
}

// Its section table, which follows the optional header.
inline std::span<const binfmt::pe::section_header> loaded_sections(
    const binfmt::pe::nt_headers* nt) {
    const auto* table =
        reinterpret_cast<const unsigned char*>(&nt->optional) + nt->file.size_of_optional_header;
    return {reinterpret_cast<const binfmt::pe::section_header*>(table),
            nt->file.number_of_sections};
}

}  // namespace standin::detail
