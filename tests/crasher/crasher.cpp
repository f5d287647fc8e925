// A file that looks to its host like fxhsum: sound records, a catalogue with
// MD5 in it and an implementation vector, but whose MD5 crashes or never
// returns, chosen when it is built (FX_CRASHER_WAY). fxhost check must report
// it as a failed group, go on with the next library and still end with its
// summary line.
#include <cstdint>

#include "frame/codes.hpp"
#include "frame/records.hpp"

namespace {

enum way { way_crash, way_hang };
constexpr way chosen = static_cast<way>(FX_CRASHER_WAY);

fx::image_info image;
fx::module_desc desc;

// An address no process maps, kept from the compiler.
volatile std::uintptr_t unmapped = 16;

fx::status broken_md5(const fx::arg_list*, fx::result_buf*) {
    if (chosen == way_hang) {
        for (;;) asm volatile("");
    }
    return *reinterpret_cast<volatile fx::status*>(unmapped);
}

constexpr fx::func_entry catalog_entries[] = {
    {{'M', 'D', '5'}, 1, 1, 0x42, {0x0A, 0x00, 0x20, 0x08}, 0x02},
};
fx::catalog_record catalog{1, 0, catalog_entries};
fx::func_impl impls[2] = {nullptr, &broken_md5};

void* dispatch(std::int32_t request) {
    if (request == fx::request_catalog) return &catalog;
    if (request == fx::request_impl_vector) return impls;
    return nullptr;
}

int handled(void*) { return 1; }

void put_text(char* to, const char* from) {
    while (*from != '\0') *to++ = *from++;
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] const fx::image_info* mcn_main(const fx::host_context*,
                                                              std::uint64_t) {
    image = {};
    desc = {};
    put_text(image.marker, fx::image_marker);
    image.magic = fx::image_magic;
    image.desc = &desc;
    image.desc_ref = &image.desc;
    put_text(desc.module_name, "fxhsum  ");
    desc.interface_level = fx::desc_interface_level;
    desc.interface_code = fx::desc_interface_code;
    desc.dispatch = &dispatch;
    desc.matherr_single = &handled;
    desc.matherr_extended = &handled;
    return &image;
}

// A record of zeros: no text the host would follow.
[[gnu::visibility("default")]] std::uint64_t zqvercn1(fx::version_record* record) {
    auto* p = reinterpret_cast<volatile std::uint8_t*>(record);
    for (std::size_t i = 0; i < sizeof(fx::version_record); ++i) p[i] = 0;
    return 0;
}

// The DLL's load-time entry (the build names it on Windows; unused elsewhere).
int dll_entry(void*, std::uint32_t, void*) { return 1; }

}  // extern "C"
