/*
 * Chains one cycle's steps with &&, so none dereferences a provider or object not yet obtained.
 */
#include "digest/provider.hpp"

namespace fx {

bool sha256_oneshot(const void* data, std::uint64_t count, std::uint8_t digest[sha256_size]) {
    digest_cycle cycle;
    return cycle.load() && cycle.create() == status_ok && cycle.update(data, count) == status_ok &&
           cycle.final(digest) == status_ok;
}

}  // namespace fx
