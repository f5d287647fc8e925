// SHA-256 from the platform, as the stand-in digest extensions compute with
// it, so that a library's digests are checked against code the libraries do
// not contain. The adapter itself is reference/platform_digest.hpp, which the
// tests, fxhost check, the fuzzers and the benchmarks share.
#pragma once

#include <string>

#include "frame/codes.hpp"
#include "reference/platform_digest.hpp"

namespace fxhost::detail {

static_assert(fxref::sha256_size == fx::sha256_size);

using fxref::platform_hash;
using fxref::platform_hash_final;
using fxref::platform_hash_free;
using fxref::platform_hash_new;
using fxref::platform_hash_update;
using fxref::platform_sha256;

inline std::string platform_sha256_provider() { return fxref::platform_provider(); }

}  // namespace fxhost::detail
