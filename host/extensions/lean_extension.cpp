#include "host/extensions/lean_extension.hpp"

#include <new>

#include "host/extensions/extension.hpp"
#include "host/extensions/extension_entries.hpp"
#include "reference/platform_digest.hpp"

namespace standin {

namespace {

using fxref::platform_hash;
static_assert(fxref::sha256_size == fx::sha256_size);

struct object_slots;

struct lean_object {
    fx::digest_obj record{};  // first: the library sees only this
    platform_hash context = nullptr;
    object_slots* home = nullptr;  // the thread's slots it came from; null: the heap
};
static_assert(std::is_standard_layout_v<lean_object>);

lean_object* object_of(fx::digest_obj* o) { return reinterpret_cast<lean_object*>(o); }

fx::status object_update(fx::digest_obj* self, const void* data, std::uint64_t count) noexcept {
    if (fxref::platform_hash_update(object_of(self)->context, data, count)) return fx::status_ok;
    return extension::engine_status;
}

fx::status object_final(fx::digest_obj* self, std::uint8_t* out, std::uint64_t* length) noexcept {
    if (!out || !length || *length < fx::sha256_size ||
        !fxref::platform_hash_final(object_of(self)->context, out)) {
        return extension::engine_status;
    }
    *length = fx::sha256_size;
    return fx::status_ok;
}

// Object records come from a few per thread, so that the allocator is not
// part of what is measured (a library holds one object at a time); more at
// once fall back to the heap.
constexpr unsigned slot_count = 4;

struct object_slots {
    lean_object slot[slot_count];
    unsigned used = 0;  // one bit a slot
};
thread_local object_slots slots;

lean_object* take_object() {
    for (unsigned i = 0; i < slot_count; ++i) {
        if ((slots.used & (1u << i)) == 0) {
            slots.used |= 1u << i;
            slots.slot[i] = lean_object{};
            slots.slot[i].home = &slots;
            return &slots.slot[i];
        }
    }
    return new (std::nothrow) lean_object;
}

void give_back(lean_object* o) {
    if (o->home == nullptr) {
        delete o;
    } else if (o->home == &slots) {
        slots.used &= ~(1u << (o - slots.slot));
    }
    // A slot of another thread stays taken: its bits are that thread's alone.
}

constexpr fx::digest_ops object_ops{{}, &object_update, &object_final};

fx::status provider_create(fx::digest_provider*, std::int32_t kind, fx::digest_obj** object,
                           std::uint64_t) noexcept {
    if (kind != fx::digest_kind_sha256 || !object) return extension::bad_call_status;
    const platform_hash context = fxref::platform_hash_new();
    if (!context) {
        return extension::engine_status;
    }
    lean_object* o = take_object();
    if (!o) {
        fxref::platform_hash_free(context);
        return extension::engine_status;
    }
    o->record.ops = &object_ops;
    o->context = context;
    *object = &o->record;
    return fx::status_ok;
}

void provider_destroy(fx::digest_provider*, std::int32_t, fx::digest_obj* object,
                      std::uint64_t) noexcept {
    if (!object) return;
    lean_object* o = object_of(object);
    fxref::platform_hash_free(o->context);
    give_back(o);
}

void provider_release(fx::digest_provider*) noexcept {}

// The one provider: never written after start-up, so every thread may hold it.
fx::digest_provider the_provider = [] {
    fx::digest_provider p{};
    p.release = &provider_release;
    p.create = &provider_create;
    p.destroy = &provider_destroy;
    return p;
}();

fx::digest_provider* extension_load(fx::provider_service*, const char16_t*, std::int64_t,
                                    std::uint64_t) noexcept {
    return &the_provider;
}

[[maybe_unused]] constexpr detail::extension_entries entries{&extension_load,  &provider_release,
                                                             &provider_create, &provider_destroy,
                                                             &object_update,   &object_final};

}  // namespace

fx::load_fn lean_loader() { return &extension_load; }

void use_lean_extension(fx::provider_service& service) { service.load = lean_loader(); }

}  // namespace standin
