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

#include "frame/records.hpp"

namespace fx {

// The status a step is given when the extension reported success but did
// not do what success promises (no object, a digest length other than 32).
inline constexpr status status_extension_fault = 0xFFFFFFFF;

// One load-create-update-final cycle. Each step returns success or the
// extension's status, and a step may only follow the one before it when
// that succeeded. Whatever was obtained is given back when the cycle ends:
// the object is destroyed, then the provider released.
class digest_cycle {
public:
    digest_cycle() = default;
    digest_cycle(const digest_cycle&) = delete;
    digest_cycle& operator=(const digest_cycle&) = delete;
    ~digest_cycle();

    // Loads the extension; false when it is not available.
    bool load();
    status create();
    status update(const void* data, std::uint64_t count);
    status final(std::uint8_t digest[sha256_size]);

private:
    digest_provider* provider_ = nullptr;
    digest_obj* object_ = nullptr;
    std::uint64_t user_ = 0;
};

// SHA-256 of `count` bytes at `data` into `digest` through one full cycle.
// Returns false when any step fails (after the clean-up).
bool sha256_oneshot(const void* data, std::uint64_t count, std::uint8_t digest[sha256_size]);

}  // namespace fx
