// Windows: the headers of an image the system has loaded (the module handle
// is its base address), shared by the loader and the guard enforcement.
#pragma once

#if defined(_WIN32)
#include <windows.h>

namespace fxhost::detail {

// The image's PE32+ headers, or null when the module holds none.
inline const IMAGE_NT_HEADERS64* loaded_pe_headers(const void* module) {
    const auto* base = static_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return nullptr;
    return nt;
}

}  // namespace fxhost::detail
#endif
