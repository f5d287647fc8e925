// What the tests, fxhost check and the fuzzers take for the libraries'
// limits and codes (blackbox/limits.hpp) is what the libraries are built
// with: a change to one side that is not made to the other stops the build
// here.
#include "blackbox/limits.hpp"
#include "digest/hex.hpp"
#include "digest/hmac.hpp"
#include "frame/call.hpp"
#include "frame/codes.hpp"

namespace {

static_assert(fxlimits::hmac_message_limit == fx::hmac_message_limit);
static_assert(fxlimits::hex_window == fx::hex_window);
static_assert(fxlimits::hex_window_bytes == fx::hex_decode_capacity);
static_assert(fxlimits::growth_step == fx::growth_step);
static_assert(fxlimits::out_of_memory_code == fx::out_of_memory_code);
static_assert(fxlimits::out_of_memory_detail == fx::out_of_memory_detail);
static_assert(fxlimits::ext_unavailable_code == fx::ext_unavailable_code);
static_assert(fxlimits::ext_unavailable_detail == fx::ext_unavailable_detail);

}  // namespace
