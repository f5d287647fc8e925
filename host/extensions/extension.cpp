// The stand-in digest extension "zqsecure": providers and SHA-256 digest
// objects reached through provider_svc, each object computing with the
// platform's SHA-256 (reference/platform_digest.hpp), and the faults a test can order.
//
// Every provider and object handed out is kept in one registry. An entry is
// looked up before it is used, so a call with an unknown, released or
// destroyed pointer is counted in bad_calls and answered, never followed.
// Many threads may load, create, digest and release at once; one object is
// used by one thread at a time, as a digest cycle does.

#include "host/extensions/extension.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/extensions/extension_entries.hpp"
#include "reference/platform_digest.hpp"

namespace standin {

namespace {

using fxref::platform_sha256;
static_assert(fxref::sha256_size == fx::sha256_size);

// ---------------------------------------------------------------------------
// Providers, objects and their registry
// ---------------------------------------------------------------------------

struct provider_instance {
    fx::digest_provider record{};  // first: the library sees only this
    extension* owner = nullptr;
    std::uint64_t user = 0;  // the user value of the load that made it
    bool faulty = true;      // its cycle gets the failures the extension is told of
    bool live = false;
};

struct object_instance {
    fx::digest_obj record{};  // first: the library sees only this
    extension* owner = nullptr;
    const void* provider = nullptr;  // compared, never followed
    // Owned. A plain pointer, so that the record stays standard-layout (and
    // the library's digest_obj pointer converts back to it) on every compiler.
    platform_sha256* engine = nullptr;
    bool finished = false;
    bool faulty = true;  // as its provider
    bool live = false;
};

static_assert(std::is_standard_layout_v<provider_instance>);
static_assert(std::is_standard_layout_v<object_instance>);

// Records are never freed. A released provider or a destroyed object keeps
// its entries, so a library that uses it again still calls into this file
// (and is counted) instead of reading freed memory. Dead records are reused,
// oldest first and only once enough have piled up that a recent one is
// still recognised as dead; memory stays bounded by the most records live at
// once.
template <class T>
class record_pool {
public:
    T* find(const void* p) const {
        auto it = all_.find(p);
        return it == all_.end() ? nullptr : it->second;
    }

    T* take() {
        T* t;
        if (dead_.size() > reuse_after) {
            t = dead_.front();
            dead_.pop_front();
            *t = T{};
        } else {
            auto fresh = std::make_unique<T>();
            t = fresh.get();
            all_.emplace(&t->record, t);
            fresh.release();
        }
        return t;
    }

    void retire(T* t) {
        t->live = false;
        dead_.push_back(t);
    }

    template <class F>
    void for_each(F f) {
        for (auto& e : all_) f(e.second);
    }

private:
    static constexpr std::size_t reuse_after = 256;
    std::unordered_map<const void*, T*> all_;
    std::deque<T*> dead_;
};

// No sink until a host names one: strays go uncounted.
constinit std::atomic<extension::stray_sink> the_stray_sink{nullptr};

extension* stray_owner() {
    const extension::stray_sink sink = the_stray_sink.load();
    return sink ? sink() : nullptr;
}

struct registry {
    std::mutex mutex;
    std::unordered_set<extension*> extensions;
    record_pool<provider_instance> providers;
    record_pool<object_instance> objects;

    // The extension to charge with a wrong call: the record's owner while
    // it lives, else the stray sink's.
    extension* blame(extension* owner) const {
        return owner && extensions.count(owner) ? owner : stray_owner();
    }
    void count_bad_call(extension* owner) const {
        if (extension* e = blame(owner)) {
            ++e->counters.bad_calls;
            e->counters.depart(departure_unknown_record);
        }
    }
    // The live extension whose provider service this is, or null.
    extension* serving(const fx::provider_service* service) const {
        for (extension* e : extensions)
            if (e->service() == service) return e;
        return nullptr;
    }
};

registry& the_registry() {
    // Never destroyed, so that extensions with static storage may outlive it.
    static registry* r = new registry;
    return *r;
}

// The live object behind self, or null (counted) if there is none.
object_instance* live_object(const fx::digest_obj* self) {
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    object_instance* o = r.objects.find(self);
    if (o && o->live) return o;
    r.count_bad_call(o ? o->owner : nullptr);
    return nullptr;
}

extension* serving_extension(const fx::provider_service* service) {
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    return r.serving(service);
}

bool is_extension_name(const char16_t* name) {
    if (!name) return false;
    // Unit by unit, so that a shorter text is never read past its end.
    for (char16_t c : fx::extension_name)
        if (*name++ != c) return false;
    return true;
}

thread_local bool this_thread_marked = false;

// ---------------------------------------------------------------------------
// The entries
// ---------------------------------------------------------------------------

fx::status object_update(fx::digest_obj* self, const void* data, std::uint64_t count) noexcept {
    object_instance* o = live_object(self);
    if (!o) return extension::bad_call_status;
    extension& ext = *o->owner;
    ++ext.counters.updates;
    ext.counters.last_update_count = count;
    if (o->finished || (!data && count != 0)) {
        ++ext.counters.bad_calls;
        ext.counters.depart(o->finished ? departure_after_final : departure_update_data);
        return extension::bad_call_status;
    }
    if (ext.faults.fail_at == ext_step::update && o->faulty) return ext.faults.status;
    return o->engine->update(data, count) ? fx::status_ok : extension::engine_status;
}

fx::status object_final(fx::digest_obj* self, std::uint8_t* out, std::uint64_t* length) noexcept {
    object_instance* o = live_object(self);
    if (!o) return extension::bad_call_status;
    extension& ext = *o->owner;
    ++ext.counters.finals;
    // The contract: a 32-byte area and a length set to 32, exactly.
    if (o->finished || !out || !length || *length != fx::sha256_size) {
        ++ext.counters.bad_calls;
        ext.counters.depart(o->finished       ? departure_after_final
                            : !out || !length ? departure_final_output
                                              : departure_final_length);
        return extension::bad_call_status;
    }
    if (ext.faults.fail_at == ext_step::final && o->faulty) return ext.faults.status;
    if (!o->engine->finish(out)) return extension::engine_status;
    o->finished = true;
    // The digest is always 32 bytes; an override only changes what is reported.
    *length = ext.faults.final_length && o->faulty ? ext.faults.final_length : fx::sha256_size;
    return fx::status_ok;
}

constexpr fx::digest_ops object_ops{{}, &object_update, &object_final};

fx::status provider_create(fx::digest_provider* self, std::int32_t kind, fx::digest_obj** object,
                           std::uint64_t user) noexcept {
    registry& r = the_registry();
    extension* owner = nullptr;
    bool faulty = true;
    {
        std::lock_guard lock(r.mutex);
        provider_instance* p = r.providers.find(self);
        if (!p || !p->live) {
            r.count_bad_call(p ? p->owner : nullptr);
            return extension::bad_call_status;
        }
        owner = p->owner;
        faulty = p->faulty;
        // The out-pointer must be there, and hold null (the contract sets it
        // so before the call).
        if (kind != fx::digest_kind_sha256 || user != p->user || !object || *object != nullptr) {
            ++owner->counters.bad_calls;
            owner->counters.depart(kind != fx::digest_kind_sha256 ? departure_create_kind
                                   : user != p->user              ? departure_create_user
                                                                  : departure_create_out);
            return extension::bad_call_status;
        }
    }
    extension& ext = *owner;
    if (ext.faults.create_gives_no_object && faulty) return fx::status_ok;
    const bool fail = ext.faults.fail_at == ext_step::create && faulty;
    if (fail && !ext.faults.create_leaves_object) return ext.faults.status;
    try {
        // The platform's hash object is made outside the lock: it is the
        // slow part, and it needs nothing shared.
        auto engine = std::make_unique<platform_sha256>();
        if (!engine->ok()) return fail ? ext.faults.status : extension::engine_status;
        fx::digest_obj* handed;
        {
            std::lock_guard lock(r.mutex);
            object_instance* o = r.objects.take();
            o->record.ops = &object_ops;
            o->owner = owner;
            o->provider = self;
            o->engine = engine.release();
            o->faulty = faulty;
            o->live = true;
            handed = &o->record;
        }
        *object = handed;
        ++ext.counters.creates;
    } catch (...) {
        return extension::engine_status;
    }
    return fail ? ext.faults.status : fx::status_ok;
}

void provider_destroy(fx::digest_provider* self, std::int32_t kind, fx::digest_obj* object,
                      std::uint64_t user) noexcept {
    registry& r = the_registry();
    std::unique_ptr<platform_sha256> doomed;  // freed outside the lock
    std::lock_guard lock(r.mutex);
    provider_instance* p = r.providers.find(self);
    if (!p || !p->live) {
        r.count_bad_call(p ? p->owner : nullptr);
        return;
    }
    extension& ext = *p->owner;
    object_instance* o = r.objects.find(object);
    if (kind != fx::digest_kind_sha256 || user != p->user || !o || !o->live ||
        o->provider != self) {
        ++ext.counters.bad_calls;
        ext.counters.depart(!o || !o->live ? departure_unknown_record : departure_destroy);
        return;
    }
    doomed.reset(o->engine);
    o->engine = nullptr;
    r.objects.retire(o);
    ++ext.counters.destroys;
}

void provider_release(fx::digest_provider* self) noexcept {
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    provider_instance* p = r.providers.find(self);
    if (!p || !p->live) {
        r.count_bad_call(p ? p->owner : nullptr);
        return;
    }
    ++p->owner->counters.releases;
    r.providers.retire(p);
}

fx::digest_provider* extension_load(fx::provider_service* self, const char16_t* name,
                                    std::int64_t name_length, std::uint64_t user) noexcept {
    extension* owner = serving_extension(self);
    if (!owner) {
        if (extension* e = stray_owner()) {
            ++e->counters.bad_loads;
            ++e->counters.refused_loads;
            e->counters.depart(departure_unknown_record);
        }
        return nullptr;
    }
    extension& ext = *owner;
    // This call's number, for a failure meant for one cycle only.
    const int number = ext.counters.loads + ext.counters.refused_loads + 1;
    const bool faulty = (ext.faults.on_load == 0 || ext.faults.on_load == number) &&
                        (!ext.faults.marked_threads_only || this_thread_marked);
    if (!is_extension_name(name) || name_length != fx::extension_name_length ||
        user != self->user) {
        ++ext.counters.bad_loads;
        ++ext.counters.refused_loads;
        ext.counters.depart(user != self->user ? departure_load_user : departure_load_name);
        return nullptr;
    }
    if (ext.faults.fail_at == ext_step::load && faulty) {
        ++ext.counters.refused_loads;
        return nullptr;
    }
    try {
        registry& r = the_registry();
        fx::digest_provider* handed;
        {
            std::lock_guard lock(r.mutex);
            provider_instance* p = r.providers.take();
            p->record.release = &provider_release;
            p->record.create = &provider_create;
            p->record.destroy = &provider_destroy;
            p->owner = owner;
            p->user = user;
            p->faulty = faulty;
            p->live = true;
            handed = &p->record;
        }
        ++ext.counters.loads;
        return handed;
    } catch (...) {
        ++ext.counters.refused_loads;
        return nullptr;
    }
}

[[maybe_unused]] constexpr detail::extension_entries entries{&extension_load,  &provider_release,
                                                             &provider_create, &provider_destroy,
                                                             &object_update,   &object_final};

}  // namespace

// ---------------------------------------------------------------------------
// Counters
// ---------------------------------------------------------------------------

void ext_counters::reset() {
    loads = 0;
    refused_loads = 0;
    bad_loads = 0;
    releases = 0;
    creates = 0;
    destroys = 0;
    bad_calls = 0;
    updates = 0;
    finals = 0;
    last_update_count = 0;
    departures = 0;
}

std::string departure_text(std::uint32_t d) {
    std::string out;
    for (std::size_t bit = 0; bit < std::size(ext_departure_names); ++bit)
        if (d & (1u << bit))
            out += (out.empty() ? "" : "; ") + std::string(ext_departure_names[bit]);
    return out;
}

bool ext_counters::balanced() const { return loads == releases && creates == destroys; }

void extension::mark_this_thread(bool faulty) { this_thread_marked = faulty; }

// ---------------------------------------------------------------------------
// The extension's life
// ---------------------------------------------------------------------------

extension::extension() {
    service_.load = &extension_load;
    service_.user = default_user;
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    r.extensions.insert(this);
}

extension::~extension() {
    registry& r = the_registry();
    std::vector<std::unique_ptr<platform_sha256>> engines;  // freed outside the lock
    std::lock_guard lock(r.mutex);
    r.extensions.erase(this);
    // What its libraries failed to give back dies with the extension.
    r.providers.for_each([&](provider_instance* p) {
        if (p->live && p->owner == this) r.providers.retire(p);
    });
    r.objects.for_each([&](object_instance* o) {
        if (o->live && o->owner == this) {
            engines.emplace_back(o->engine);
            o->engine = nullptr;
            r.objects.retire(o);
        }
    });
}

void extension::count_strays_in(stray_sink sink) { the_stray_sink.store(sink); }

}  // namespace standin
