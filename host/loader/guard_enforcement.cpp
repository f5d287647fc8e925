// Windows: Control Flow Guard enforced by the host (guard_enforcement.hpp);
// on Linux there is none to enforce (loader_posix.cpp).
#include "host/loader/guard_enforcement.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "binfmt/pe.hpp"
#include "host/loader/guard_images.hpp"
#include "host/loader/loaded_image.hpp"

extern "C" {
// guard_enforcement.S
void standin_guard_check();
void standin_guard_dispatch();

// Reached from the routines with the target they refused: names it, so that
// a test that ends here says why, then ends the process as the system would.
[[noreturn]] void standin_guard_stopped(std::uintptr_t target) {
    char text[96] = "fxhost: Control Flow Guard stopped a call to 0x";
    std::size_t n = std::strlen(text);
    for (int shift = 60; shift >= 0; shift -= 4)
        text[n++] = "0123456789abcdef"[(target >> shift) & 0xF];
    text[n++] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(n), &written, nullptr);
    constexpr unsigned fast_fail_guard_icall_check_failure = 10;
    asm volatile("int $0x29" : : "c"(fast_fail_guard_icall_check_failure));
    __builtin_unreachable();
}

// The images the routines take targets in: base, size, bitmap (null: every
// byte is a valid target). Read by the routines without a lock: an entry is
// filled before its size is set, and its size cleared before it is reused.
// The routines read the table by the numbers of guard_images.hpp.
constexpr std::size_t guard_image_slots = FXHOST_GUARD_IMAGE_SLOTS;
struct guard_image {
    std::atomic<std::uintptr_t> base;
    std::atomic<std::uintptr_t> size;
    std::atomic<const std::uint64_t*> bitmap;
};
static_assert(sizeof(guard_image) == FXHOST_GUARD_IMAGE_BYTES);
static_assert(offsetof(guard_image, base) == FXHOST_GUARD_IMAGE_BASE);
static_assert(offsetof(guard_image, size) == FXHOST_GUARD_IMAGE_SIZE);
static_assert(offsetof(guard_image, bitmap) == FXHOST_GUARD_IMAGE_BITMAP);
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
              std::atomic<const std::uint64_t*>::is_always_lock_free);
constinit guard_image standin_guard_images[guard_image_slots] = {};
}

namespace standin {

namespace {

// Whether the loaded image carries GUARD_CF: Windows then judges its
// targets by its own table, and takes none of its code for valid otherwise.
bool marked(const void* module) {
    const auto* nt = detail::loaded_pe_headers(module);
    return nt && (nt->optional.dll_characteristics & binfmt::pe::dll_guard_cf) != 0;
}

// The load configuration of a loaded image that carries GUARD_CF, whole
// inside the image; null for any other.
const binfmt::pe::load_config_directory* marked_config(const void* module) {
    if (!marked(module)) return nullptr;
    const auto* nt = detail::loaded_pe_headers(module);
    const auto& dir = nt->directories[binfmt::pe::dir_load_config];
    const std::uintptr_t size = nt->optional.size_of_image;
    constexpr auto needed = offsetof(binfmt::pe::load_config_directory, code_integrity);
    if (dir.rva == 0 || dir.size < needed || dir.rva > size || size - dir.rva < needed)
        return nullptr;
    return reinterpret_cast<const binfmt::pe::load_config_directory*>(
        reinterpret_cast<std::uintptr_t>(module) + dir.rva);
}

bool instrumented(const binfmt::pe::load_config_directory& c) {
    return (c.guard_flags & binfmt::pe::guard_cf_instrumented) != 0;
}
bool has_table(const binfmt::pe::load_config_directory& c) {
    return (c.guard_flags & binfmt::pe::guard_cf_function_table_present) != 0;
}

// Whether both routine pointers lie inside the image.
bool pointers_inside(const void* module, const binfmt::pe::load_config_directory& c) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(module);
    const std::uintptr_t size = detail::loaded_pe_headers(module)->optional.size_of_image;
    auto inside = [&](const void* p) {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        return at >= base && at - base <= size && size - (at - base) >= 8;
    };
    return inside(c.guard_cf_check_function_pointer) &&
           inside(c.guard_cf_dispatch_function_pointer);
}

// The load configuration of an image whose code checks its targets through
// the two pointers, which lie inside it, and that has its table; null for
// any other.
const binfmt::pe::load_config_directory* guarded_config(const void* module) {
    const auto* c = marked_config(module);
    return c && instrumented(*c) && has_table(*c) && pointers_inside(module, *c) ? c : nullptr;
}

const void** pointer_at(const void* p) { return static_cast<const void**>(const_cast<void*>(p)); }

// One bit per byte of the image: the targets its guard function table makes
// valid, by the system's rule of 16-byte slots. An entry at the start of a
// slot makes that address alone valid; any other makes the whole slot
// valid. Entries flagged suppressed or export-suppressed make nothing
// valid. A table outside the image makes nothing valid.
std::vector<std::uint64_t> valid_targets(const void* module,
                                         const binfmt::pe::load_config_directory& c) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(module);
    const std::uintptr_t size = detail::loaded_pe_headers(module)->optional.size_of_image;
    std::vector<std::uint64_t> bitmap((size + 63) / 64, 0);
    const std::uint64_t count = reinterpret_cast<std::uintptr_t>(c.guard_cf_function_count);
    const std::uint64_t stride = binfmt::pe::guard_table_stride(c.guard_flags);
    const auto table = reinterpret_cast<std::uintptr_t>(c.guard_cf_function_table);
    if (table < base || table - base > size || count > (size - (table - base)) / stride)
        return bitmap;
    constexpr std::uint8_t suppressed = 0x01, export_suppressed = 0x02;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto* entry = reinterpret_cast<const std::uint8_t*>(table + i * stride);
        std::uint32_t rva = 0;
        std::memcpy(&rva, entry, sizeof rva);
        if (stride > 4 && (entry[4] & (suppressed | export_suppressed)) != 0) continue;
        if (rva >= size) continue;
        const std::uint32_t first = rva % 16 == 0 ? rva : rva - rva % 16;
        const std::uint32_t last =
            rva % 16 == 0 ? rva : std::min<std::uint32_t>(first + 15, std::uint32_t(size - 1));
        for (std::uint32_t at = first; at <= last; ++at)
            bitmap[at / 64] |= std::uint64_t{1} << (at % 64);
    }
    return bitmap;
}

bool put_pointer(const void* slot, const void* value) {
    DWORD old = 0;
    void* at = const_cast<void*>(slot);
    if (!VirtualProtect(at, sizeof(void*), PAGE_READWRITE, &old)) return false;
    *pointer_at(at) = value;
    VirtualProtect(at, sizeof(void*), old, &old);
    return true;
}

// Both pointers or neither: a protection change that fails undoes the first.
bool replace_pointers(const binfmt::pe::load_config_directory& c, const void* check,
                      const void* dispatch) {
    const void* old_check = *pointer_at(c.guard_cf_check_function_pointer);
    if (!put_pointer(c.guard_cf_check_function_pointer, check)) return false;
    if (put_pointer(c.guard_cf_dispatch_function_pointer, dispatch)) return true;
    put_pointer(c.guard_cf_check_function_pointer, old_check);
    return false;
}

struct enforced {
    int users = 0;
    const void* default_check = nullptr;
    const void* default_dispatch = nullptr;
    std::unique_ptr<std::vector<std::uint64_t>> bitmap;
    guard_image* slot = nullptr;
};

std::mutex registry_lock;
std::map<const void*, enforced> registry;  // by module

guard_image* free_slot() {
    for (auto& s : standin_guard_images)
        if (s.size.load(std::memory_order_acquire) == 0) return &s;
    return nullptr;
}

void publish(guard_image& slot, const void* base, std::uintptr_t size,
             const std::uint64_t* bitmap) {
    slot.base.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_relaxed);
    slot.bitmap.store(bitmap, std::memory_order_relaxed);
    slot.size.store(size, std::memory_order_release);
}

// How the system judges a loaded image: by its own table when it carries
// GUARD_CF with one, valid throughout when it does not carry the mark. A
// marked image whose table cannot be found makes nothing valid.
std::unique_ptr<std::vector<std::uint64_t>> judged_targets(const void* module) {
    if (!marked(module)) return nullptr;
    const std::uintptr_t size = detail::loaded_pe_headers(module)->optional.size_of_image;
    const auto* c = marked_config(module);
    if (c && !has_table(*c)) c = nullptr;
    return std::make_unique<std::vector<std::uint64_t>>(
        c ? valid_targets(module, *c) : std::vector<std::uint64_t>((size + 63) / 64, 0));
}

// The host executable in the first entry, judged as the system judges it:
// most targets (the host's routines) lie there and are found at once.
constinit std::unique_ptr<std::vector<std::uint64_t>> executable_targets;

void publish_executable() {
    if (standin_guard_images[0].size.load(std::memory_order_acquire) != 0) return;
    const HMODULE exe = GetModuleHandleW(nullptr);
    executable_targets = judged_targets(exe);
    publish(standin_guard_images[0], exe, detail::loaded_pe_headers(exe)->optional.size_of_image,
            executable_targets ? executable_targets->data() : nullptr);
}

// Whether the pointers lie where the system's own routines do: in ntdll,
// whose loader puts them in when it enforces the guard itself.
bool in_system_loader(const void* check, const void* dispatch) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto* nt = ntdll ? detail::loaded_pe_headers(ntdll) : nullptr;
    if (!nt) return false;
    const auto base = reinterpret_cast<std::uintptr_t>(ntdll);
    auto inside = [&](const void* p) {
        return reinterpret_cast<std::uintptr_t>(p) - base < nt->optional.size_of_image;
    };
    return inside(check) && inside(dispatch);
}

}  // namespace

// Reached from the routines with a target that lies in none of the images
// they know: judged by the image it lies in, if any, as the system judges
// it. Outside every image nothing is valid.
extern "C" int standin_guard_judge(std::uintptr_t target) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(target), &module))
        return 0;
    const auto* nt = detail::loaded_pe_headers(module);
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    if (!nt || target - base >= nt->optional.size_of_image) return 0;
    const auto bitmap = judged_targets(module);
    if (!bitmap) return 1;
    const std::uintptr_t rva = target - base;
    return int(((*bitmap)[rva / 64] >> (rva % 64)) & 1);
}

guard_routines host_guard_routines() {
    return {reinterpret_cast<const void*>(&standin_guard_check),
            reinterpret_cast<const void*>(&standin_guard_dispatch)};
}

std::optional<guard_routines> library_guard_routines(const void* module) {
    const auto* c = guarded_config(module);
    if (!c) return std::nullopt;
    return guard_routines{*pointer_at(c->guard_cf_check_function_pointer),
                          *pointer_at(c->guard_cf_dispatch_function_pointer)};
}

bool enforce_guard(void* module) {
    // Code that checks no target (no mark, or no instrumented code) has
    // nothing for the host to enforce.
    const auto* c = marked_config(module);
    if (!c || !instrumented(*c)) return false;
    if (!has_table(*c) || !pointers_inside(module, *c))
        throw guard_refused(
            "its code is instrumented for Control Flow Guard, but its load configuration has no "
            "guard table, or routine pointers outside the image");
    const std::lock_guard hold(registry_lock);
    const auto ours = host_guard_routines();
    if (const auto known = registry.find(module); known != registry.end()) {
        ++known->second.users;
        return true;
    }
    const void* check = *pointer_at(c->guard_cf_check_function_pointer);
    const void* dispatch = *pointer_at(c->guard_cf_dispatch_function_pointer);
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    const std::uintptr_t size = detail::loaded_pe_headers(module)->optional.size_of_image;
    auto own = [&](const void* p) {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        return at >= base && at - base < size;
    };
    if (!own(check) || !own(dispatch)) {
        // Replaced by the system's loader: its routines are in force.
        if (in_system_loader(check, dispatch)) return false;
        throw guard_refused(
            "its Control Flow Guard routine pointers point outside it, and not at the system's "
            "routines: no check would be in force");
    }
    publish_executable();
    guard_image* slot = free_slot();
    if (!slot)
        throw guard_refused("Control Flow Guard is enforced for " +
                            std::to_string(guard_image_slots - 1) +
                            " libraries at once already, and for no more");
    enforced e;
    e.users = 1;
    e.default_check = check;
    e.default_dispatch = dispatch;
    e.bitmap = std::make_unique<std::vector<std::uint64_t>>(valid_targets(module, *c));
    e.slot = slot;
    publish(*slot, module, size, e.bitmap->data());
    if (!replace_pointers(*c, ours.check, ours.dispatch)) {
        slot->size.store(0, std::memory_order_release);
        throw guard_refused(
            "its Control Flow Guard routine pointers could not be made writable to put the host's "
            "routines in: " +
            std::to_string(GetLastError()));
    }
    registry.emplace(module, std::move(e));
    return true;
}

void release_guard_enforcement(void* module) {
    const std::lock_guard hold(registry_lock);
    const auto known = registry.find(module);
    if (known == registry.end() || --known->second.users > 0) return;
    if (const auto* c = guarded_config(module))
        replace_pointers(*c, known->second.default_check, known->second.default_dispatch);
    known->second.slot->size.store(0, std::memory_order_release);
    registry.erase(known);
}

}  // namespace standin
