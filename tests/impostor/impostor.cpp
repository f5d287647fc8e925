// A file that exports both entry points, by name and (on Windows) at
// ordinals 1 and 2, but is no function library: what its mcn_main hands over
// breaks one rule of the image information block or the module descriptor,
// chosen when it is built (FX_IMPOSTOR_FLAW). A host must refuse it before it
// follows the broken pointer or calls through it.
#include <cstdint>

#include "frame/records.hpp"

namespace {

enum flaw { flaw_marker, flaw_magic, flaw_outside, flaw_no_desc, flaw_interface, flaw_no_dispatch };
constexpr flaw broken = static_cast<flaw>(FX_IMPOSTOR_FLAW);

constinit fx::image_info image{};
constinit fx::module_desc desc{};

void* refuse_all(std::int32_t) { return nullptr; }

void put_text(char* to, const char* from) {
    while (*from != '\0') *to++ = *from++;
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] const fx::image_info* mcn_main(const fx::host_context* host,
                                                              std::uint64_t) {
    // The host's own record: an address outside this file.
    if (broken == flaw_outside) return reinterpret_cast<const fx::image_info*>(host);
    image = {};
    desc = {};
    put_text(image.marker, broken == flaw_marker ? "QEL_Image_Informaxion=" : fx::image_marker);
    image.magic = broken == flaw_magic ? 0xB0BDEBEE : fx::image_magic;
    image.desc = broken == flaw_no_desc ? nullptr : &desc;
    image.desc_ref = &image.desc;
    desc.interface_level = fx::desc_interface_level;
    desc.interface_code = broken == flaw_interface ? 0x25D4 : fx::desc_interface_code;
    desc.dispatch = broken == flaw_no_dispatch ? nullptr : &refuse_all;
    return &image;
}

[[gnu::visibility("default")]] std::uint64_t zqvercn1(fx::version_record*) { return 0; }

// Built as the libraries are (no C runtime), it keeps their contract, so
// that a host gets as far as its records; on Windows this is its entry.
int dll_entry(void*, std::uint32_t, void*) { return 1; }

}  // extern "C"
