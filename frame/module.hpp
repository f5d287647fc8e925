// The frame's side of the binding: the module state, the entry points, the
// service stubs, and the symbols each library supplies to the frame.
#pragma once

#include <cstdint>

#include "frame/records.hpp"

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

// Service stubs (frame/stubs.S): each stands for one host routine and is
// called as that routine. A library carries only the stubs it uses.
int svc_matherr(void* exception_record);                           // group 1, slot 2
void svc_message(const char* format, ...);                         // group 39, slot 89
void svc_ext_unavailable(std::int32_t code, std::int32_t detail);  // group 39, slot 70
void svc_out_of_memory(std::int32_t code, std::int32_t detail);    // group 39, slot 4

}  // extern "C"

static_assert(std::is_same_v<decltype(&svc_matherr), matherr_fn>);
static_assert(std::is_same_v<decltype(&svc_message), message_fn>);
static_assert(std::is_same_v<decltype(&svc_ext_unavailable), error_pair_fn>);
static_assert(std::is_same_v<decltype(&svc_out_of_memory), error_pair_fn>);
static_assert(std::is_same_v<decltype(&matherrf), matherr_own_fn>);
static_assert(std::is_same_v<decltype(&matherrl), matherr_own_fn>);
static_assert(std::is_same_v<decltype(&mcn_main), mcn_main_fn>);
static_assert(std::is_same_v<decltype(&zqvercn1), zqvercn1_fn>);

// Supplied by each library (its identification block and its dispatcher).
extern const image_info module_image;
void* module_dispatch(std::int32_t request);

}  // namespace fx
