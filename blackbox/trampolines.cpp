/*
 * Runs a target through an assembly trampoline: fills a frame with known register contents, makes
 * the call, then compares what was recorded afterwards with what went in.
 */
#include "blackbox/trampolines.hpp"

#include <cstring>

namespace blackbox {

namespace {

std::uint64_t word(const void* p) { return reinterpret_cast<std::uint64_t>(p); }

}  // namespace

poisoned_outcome poisoned_call(const void* target, std::uint64_t a0, std::uint64_t a1) {
    convention_frame f{};
    f.target = word(target);
    f.args[0] = a0;
    f.args[1] = a1;
    for (auto& r : f.gpr_in) r = register_poison;
    for (auto& r : f.xmm_in) r = register_poison;
    blackbox_convention_call(&f);
    std::uint64_t clobbered = 0;
    // XOR leaves a one for each changed bit, and the OR gathers them over the registers this
    // platform's convention keeps; the frame's other registers are not compared.
    for (int i = 0; i < saved_gprs; ++i) clobbered |= f.gpr_out[i] ^ f.gpr_in[i];
    for (int i = 0; i < saved_xmm_words; ++i) clobbered |= f.xmm_out[i] ^ f.xmm_in[i];
    return {f.result, clobbered, f.rsp_out != f.rsp_in};
}

fx::status poisoned_call(fx::func_impl target, const fx::arg_list* args, fx::result_buf* result,
                         poisoned_outcome* seen) {
    *seen = poisoned_call(reinterpret_cast<const void*>(target), word(args), word(result));
    return static_cast<fx::status>(seen->result);
}

bool upper_xmm_written(const void* target, std::uint64_t a0, std::uint64_t a1,
                       std::uint64_t* result) {
    upper_xmm_frame f{};
    f.target = word(target);
    f.args[0] = a0;
    f.args[1] = a1;
    // Each word differs, so registers swapped among themselves show too: word 1 is
    // 0xA5C3070707070707, word 2 is 0xA5C30E0E0E0E0E0E.
    for (int i = 0; i < 32; ++i)
        f.in[i] = 0xA5C3'0000'0000'0000ULL + 0x0707'0707'0707ULL * static_cast<std::uint64_t>(i);
    blackbox_upper_xmm_call(&f);
    *result = f.result;
    return std::memcmp(f.in, f.out, sizeof f.in) != 0;
}

}  // namespace blackbox
