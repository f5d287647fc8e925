// The frame's side of the binding: the module state, the entry points, the
// service stubs, and the symbols each library supplies to the frame.
#pragma once

#include <cstdint>
#include <type_traits>

#include "frame/records.hpp"
#include "frame/services.hpp"

namespace fx {

extern "C" {

// Module state: written by mcn_main, only read afterwards. host_ctx is read
// by the service stubs in assembly, hence the unmangled names.
extern const host_context* host_ctx;
extern provider_service* provider_svc;

// Exported entry points: the only symbols a library shows (the Windows build
// names them in the library's .def file, the Linux build in exports.map).
[[gnu::visibility("default")]] const image_info* mcn_main(const host_context* host,
                                                          std::uint64_t value);
[[gnu::visibility("default")]] std::uint64_t zqvercn1(version_record* record);

// The library's own math-error handlers for single and extended precision.
int matherrf(void* exception_record);
int matherrl(void* exception_record);

// Service stubs (frame/stubs.S), one for each service of frame/services.inc,
// declared with the type of the routine it stands for and called as that
// routine. A library carries only the stubs its services.S names.
#define FX_SERVICE(name, group, slot, type) std::remove_pointer_t<type> svc_##name;
#include "frame/services.inc"
#undef FX_SERVICE

}  // extern "C"

static_assert(std::is_same_v<decltype(&matherrf), matherr_fn>);
static_assert(std::is_same_v<decltype(&matherrl), matherr_fn>);
static_assert(std::is_same_v<decltype(&mcn_main), mcn_main_fn>);
static_assert(std::is_same_v<decltype(&zqvercn1), zqvercn1_fn>);

// Supplied by each library (its identification block and its dispatcher).
extern const image_info module_image;
void* module_dispatch(std::int32_t request);
// Supplied by each library: what it records at bind besides the two pointers
// (fxhsum its MD5 engine). Called by mcn_main, every time, and by nothing else.
void module_bind();

}  // namespace fx
