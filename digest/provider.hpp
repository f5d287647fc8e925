// The client side of the host's digest extension: how SHA-256 reaches the
// extension.
//
// Every digest loads the extension anew, uses one SHA-256 object, and gives
// both back (object first) before it ends; nothing is cached. The extension
// lies outside the library, so what it reports is checked: a host context
// without a provider service counts as an extension that cannot be loaded,
// a create that succeeds without handing out an object as a failed create,
// and a final that claims any length other than 32 as a failed final; the
// library only ever reads its own 32-byte digest buffer.
#pragma once

#include <cstdint>

#include "frame/module.hpp"
#include "frame/records.hpp"

namespace fx {

// The status a step is given when the extension reported success but did
// not do what success promises (no object, a digest length other than 32).
inline constexpr status status_extension_fault = 0xFFFFFFFF;

// One load-create-update-final cycle. Each step returns success or the
// extension's status, and a step may only follow the one before it when
// that succeeded. Whatever was obtained is given back when the cycle ends:
// the object is destroyed, then the provider released. The steps are defined
// here so that they inline into the functions: a short digest costs little
// more than the extension's own calls.
class digest_cycle {
public:
    digest_cycle() = default;
    digest_cycle(const digest_cycle&) = delete;
    digest_cycle& operator=(const digest_cycle&) = delete;
    ~digest_cycle() {
        if (object_ != nullptr) provider_->destroy(provider_, digest_kind_sha256, object_, user_);
        if (provider_ != nullptr) provider_->release(provider_);
    }

    // Loads the extension; false when it is not available. The user value
    // is read afresh for every cycle and kept for its create and destroy.
    bool load() {
        provider_service* const svc = provider_svc;
        if (svc == nullptr) return false;
        user_ = svc->user;
        provider_ = svc->load(svc, extension_name, extension_name_length, user_);
        return provider_ != nullptr;
    }

    status create() {
        object_ = nullptr;
        const status s = provider_->create(provider_, digest_kind_sha256, &object_, user_);
        if (s == status_ok && object_ == nullptr) return status_extension_fault;
        return s;
    }

    status update(const void* data, std::uint64_t count) {
        return object_->ops->update(object_, data, count);
    }

    status final(std::uint8_t digest[sha256_size]) {
        std::uint64_t length = sha256_size;
        const status s = object_->ops->final(object_, digest, &length);
        if (s != status_ok) return s;
        return length == sha256_size ? status_ok : status_extension_fault;
    }

private:
    digest_provider* provider_ = nullptr;
    digest_obj* object_ = nullptr;
    std::uint64_t user_ = 0;
};

// SHA-256 of `count` bytes at `data` into `digest` through one full cycle.
// Returns false when any step fails (after the clean-up). Inline, like the
// steps, so that a short digest costs little more than the extension's calls.
inline bool sha256_oneshot(const void* data, std::uint64_t count,
                           std::uint8_t digest[sha256_size]) {
    digest_cycle cycle;
    return cycle.load() && cycle.create() == status_ok && cycle.update(data, count) == status_ok &&
           cycle.final(digest) == status_ok;
}

}  // namespace fx
