#pragma once
// A call into a library function with every register it has no business
// reading set to all ones (blackbox/poisoned_call.S): a function that uses a
// register it never wrote, on any path, then fails loudly instead of
// working by luck on what an earlier call left there.
#include <cstdint>

#include "frame/records.hpp"

extern "C" fx::status fxbb_poisoned_call(const fx::arg_list* args, fx::result_buf* result,
                                         fx::func_impl target);
// The bits of the callee-saved registers that the last poisoned call did not
// give back; 0 when all were preserved.
extern "C" std::uint64_t fxbb_clobbered;

// The same for a library's mcn_main, which returns an address.
extern "C" const fx::image_info* fxbb_poisoned_entry(const fx::host_context* context,
                                                     std::uint64_t value, fx::mcn_main_fn target);

// target(args, result) with xmm16-xmm31 set to all ones; out receives their
// AND afterwards, all ones unless the target used them. Only on a processor
// with AVX-512VL.
extern "C" fx::status fxbb_upper_xmm_call(const fx::arg_list* args, fx::result_buf* result,
                                          fx::func_impl target, std::uint8_t out[16]);
