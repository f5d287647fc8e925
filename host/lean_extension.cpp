#include "host/lean_extension.hpp"

#include <new>

#include "host/host.hpp"

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif

namespace fxhost {

namespace {

thread_local lean_counters counters;

#if defined(_WIN32)

using hash_context = BCRYPT_HASH_HANDLE;

BCRYPT_ALG_HANDLE algorithm() {
    static const BCRYPT_ALG_HANDLE alg = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) h = nullptr;
        return h;
    }();
    return alg;
}

hash_context new_context() {
    BCRYPT_HASH_HANDLE h = nullptr;
    const BCRYPT_ALG_HANDLE alg = algorithm();
    if (!alg || BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0) < 0) return nullptr;
    return h;
}

void free_context(hash_context h) { BCryptDestroyHash(h); }

bool update_context(hash_context h, const void* data, std::uint64_t count) {
    // CNG takes a 32-bit count; feed larger inputs in pieces.
    constexpr std::uint64_t piece = std::uint64_t{1} << 30;
    auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
    while (count > 0) {
        const ULONG n = static_cast<ULONG>(count < piece ? count : piece);
        if (BCryptHashData(h, p, n, 0) < 0) return false;
        p += n;
        count -= n;
    }
    return true;
}

bool final_context(hash_context h, std::uint8_t* out) {
    return BCryptFinishHash(h, out, fx::sha256_size, 0) >= 0;
}

#else

using hash_context = EVP_MD_CTX*;

// The algorithm, fetched once per thread: an implicit fetch at every init is
// a cost of the platform, not of the library being measured. Once per thread,
// in a library context of the thread's own, because every context made from
// a fetched algorithm counts a reference on it: one algorithm shared by all
// threads would be one cache line that every digest on every thread writes.
struct thread_algorithm {
    OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
    EVP_MD* md = libctx ? EVP_MD_fetch(libctx, "SHA2-256", nullptr) : nullptr;
    thread_algorithm() = default;
    thread_algorithm(const thread_algorithm&) = delete;
    thread_algorithm& operator=(const thread_algorithm&) = delete;
    ~thread_algorithm() {
        EVP_MD_free(md);
        OSSL_LIB_CTX_free(libctx);
    }
};

const EVP_MD* algorithm() {
    thread_local thread_algorithm a;
    return a.md;
}

hash_context new_context() {
    const EVP_MD* md = algorithm();
    if (!md) return nullptr;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx && EVP_DigestInit_ex2(ctx, md, nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
    }
    return ctx;
}

void free_context(hash_context ctx) { EVP_MD_CTX_free(ctx); }

bool update_context(hash_context ctx, const void* data, std::uint64_t count) {
    return count == 0 || EVP_DigestUpdate(ctx, data, count) == 1;
}

bool final_context(hash_context ctx, std::uint8_t* out) {
    unsigned int n = 0;
    return EVP_DigestFinal_ex(ctx, out, &n) == 1 && n == fx::sha256_size;
}

#endif

struct object_slots;

struct lean_object {
    fx::digest_obj record{};  // first: the library sees only this
    hash_context context = nullptr;
    object_slots* home = nullptr;  // the thread's slots it came from; null: the heap
};
static_assert(std::is_standard_layout_v<lean_object>);

lean_object* object_of(fx::digest_obj* o) { return reinterpret_cast<lean_object*>(o); }

fx::status object_update(fx::digest_obj* self, const void* data, std::uint64_t count) noexcept {
    if (update_context(object_of(self)->context, data, count)) return fx::status_ok;
    ++counters.failures;
    return extension::engine_status;
}

fx::status object_final(fx::digest_obj* self, std::uint8_t* out, std::uint64_t* length) noexcept {
    if (!out || !length || *length < fx::sha256_size ||
        !final_context(object_of(self)->context, out)) {
        ++counters.failures;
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
    const hash_context context = new_context();
    if (!context) {
        ++counters.failures;
        return extension::engine_status;
    }
    lean_object* o = take_object();
    if (!o) {
        free_context(context);
        return extension::engine_status;
    }
    o->record.ops = &object_ops;
    o->context = context;
    *object = &o->record;
    ++counters.creates;
    return fx::status_ok;
}

void provider_destroy(fx::digest_provider*, std::int32_t, fx::digest_obj* object,
                      std::uint64_t) noexcept {
    if (!object) return;
    lean_object* o = object_of(object);
    free_context(o->context);
    give_back(o);
    ++counters.destroys;
}

void provider_release(fx::digest_provider*) noexcept { ++counters.releases; }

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
    ++counters.loads;
    return &the_provider;
}

static_assert(std::is_convertible_v<decltype(&extension_load), fx::load_fn>);
static_assert(std::is_convertible_v<decltype(&provider_release), fx::release_fn>);
static_assert(std::is_convertible_v<decltype(&provider_create), fx::create_fn>);
static_assert(std::is_convertible_v<decltype(&provider_destroy), fx::destroy_fn>);
static_assert(std::is_convertible_v<decltype(&object_update), fx::update_fn>);
static_assert(std::is_convertible_v<decltype(&object_final), fx::final_fn>);

}  // namespace

lean_counters& lean_thread_counters() { return counters; }

fx::load_fn lean_loader() { return &extension_load; }

void use_lean_extension(host& h) { h.provider()->load = lean_loader(); }

}  // namespace fxhost
