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
#include <vector>

#include "binfmt/pe.hpp"
#include "host/loader/loaded_image.hpp"

extern "C" {
// host/loader/guard_routines.S
void fxhost_guard_check();
void fxhost_guard_dispatch();

// Reached from the routines with the target they refused: names it, so that
// a test that ends here says why, then ends the process as the system would.
[[noreturn]] void fxhost_guard_stopped(std::uintptr_t target) {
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
constexpr std::size_t guard_image_slots = 16;
struct guard_image {
    std::atomic<std::uintptr_t> base;
    std::atomic<std::uintptr_t> size;
    std::atomic<const std::uint64_t*> bitmap;
};
static_assert(sizeof(guard_image) == 24 && offsetof(guard_image, size) == 8 &&
              offsetof(guard_image, bitmap) == 16);
constinit guard_image fxhost_guard_images[guard_image_slots] = {};
}

namespace fxhost {

namespace {

// The load configuration of a loaded image that is built for the guard, with
// its pointers and table inside the image; null for any other.
const binfmt::pe::load_config_directory* guarded_config(const void* module) {
    const auto* nt = detail::loaded_pe_headers(module);
    if (!nt || (nt->optional.dll_characteristics & binfmt::pe::dll_guard_cf) == 0) return nullptr;
    const auto& dir = nt->directories[binfmt::pe::dir_load_config];
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(module);
    const std::uintptr_t size = nt->optional.size_of_image;
    if (dir.rva == 0 || dir.size < offsetof(binfmt::pe::load_config_directory, code_integrity) ||
        dir.rva > size ||
        size - dir.rva < offsetof(binfmt::pe::load_config_directory, code_integrity))
        return nullptr;
    const auto* config = reinterpret_cast<const binfmt::pe::load_config_directory*>(base + dir.rva);
    auto inside = [&](const void* p, std::uintptr_t n) {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        return at >= base && at - base <= size && size - (at - base) >= n;
    };
    if ((config->guard_flags & binfmt::pe::guard_cf_instrumented) == 0 ||
        (config->guard_flags & binfmt::pe::guard_cf_function_table_present) == 0 ||
        !inside(config->guard_cf_check_function_pointer, 8) ||
        !inside(config->guard_cf_dispatch_function_pointer, 8))
        return nullptr;
    return config;
}

const void** pointer_at(const void* p) { return static_cast<const void**>(const_cast<void*>(p)); }

// One bit per byte of the image: the entries of its guard function table.
std::vector<std::uint64_t> valid_targets(const void* module,
                                         const binfmt::pe::load_config_directory& c) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(module);
    const std::uintptr_t size = detail::loaded_pe_headers(module)->optional.size_of_image;
    std::vector<std::uint64_t> bitmap((size + 63) / 64, 0);
    const std::uint64_t count = reinterpret_cast<std::uintptr_t>(c.guard_cf_function_count);
    const std::uint64_t stride =
        4 + ((c.guard_flags >> binfmt::pe::guard_cf_function_table_size_shift) &
             binfmt::pe::guard_cf_function_table_size_mask);
    const auto table = reinterpret_cast<std::uintptr_t>(c.guard_cf_function_table);
    if (table < base || table - base > size || count > (size - (table - base)) / stride)
        return bitmap;  // a table outside the image: nothing is valid
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t rva = 0;
        std::memcpy(&rva, reinterpret_cast<const void*>(table + i * stride), sizeof rva);
        if (rva < size) bitmap[rva / 64] |= std::uint64_t{1} << (rva % 64);
    }
    return bitmap;
}

void replace_pointers(const binfmt::pe::load_config_directory& c, const void* check,
                      const void* dispatch) {
    for (auto [slot, value] : {std::pair{c.guard_cf_check_function_pointer, check},
                               std::pair{c.guard_cf_dispatch_function_pointer, dispatch}}) {
        DWORD old = 0;
        void* at = const_cast<void*>(slot);
        if (!VirtualProtect(at, sizeof(void*), PAGE_READWRITE, &old)) continue;
        *pointer_at(slot) = value;
        VirtualProtect(at, sizeof(void*), old, &old);
    }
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
    for (auto& s : fxhost_guard_images)
        if (s.size.load(std::memory_order_acquire) == 0) return &s;
    return nullptr;
}

void publish(guard_image& slot, const void* base, std::uintptr_t size,
             const std::uint64_t* bitmap) {
    slot.base.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_relaxed);
    slot.bitmap.store(bitmap, std::memory_order_relaxed);
    slot.size.store(size, std::memory_order_release);
}

// The host executable, valid throughout, in the first entry: most targets
// (the host's routines) lie there and are found at once.
void publish_executable() {
    if (fxhost_guard_images[0].size.load(std::memory_order_acquire) != 0) return;
    const HMODULE exe = GetModuleHandleW(nullptr);
    publish(fxhost_guard_images[0], exe, detail::loaded_pe_headers(exe)->optional.size_of_image,
            nullptr);
}

}  // namespace

guard_routines host_guard_routines() {
    return {reinterpret_cast<const void*>(&fxhost_guard_check),
            reinterpret_cast<const void*>(&fxhost_guard_dispatch)};
}

std::optional<guard_routines> library_guard_routines(const void* module) {
    const auto* c = guarded_config(module);
    if (!c) return std::nullopt;
    return guard_routines{*pointer_at(c->guard_cf_check_function_pointer),
                          *pointer_at(c->guard_cf_dispatch_function_pointer)};
}

bool enforce_guard(void* module) {
    const auto* c = guarded_config(module);
    if (!c) return false;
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
    // Pointers that the system replaced are its routines, in force already.
    if (!own(check) || !own(dispatch)) return false;
    publish_executable();
    guard_image* slot = free_slot();
    if (!slot) return false;
    enforced e;
    e.users = 1;
    e.default_check = check;
    e.default_dispatch = dispatch;
    e.bitmap = std::make_unique<std::vector<std::uint64_t>>(valid_targets(module, *c));
    e.slot = slot;
    publish(*slot, module, size, e.bitmap->data());
    replace_pointers(*c, ours.check, ours.dispatch);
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

}  // namespace fxhost
