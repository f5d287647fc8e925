// Windows: an exception raised in a library call unwinds through every
// assembly routine that calls the libraries (the tests' and the tool's
// trampolines) to the handler above it, and is reported as that exception.
// The host's growth routine throws a C++ exception from inside "SHA256HEX"
// (whose result grows); it crosses the library's frames, then the
// trampoline's, which only its unwind data describes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "host/calls/arguments.hpp"
#include "tests/library/trampolines.hpp"
#include "tests/support/support.hpp"

namespace {

using fxtest::convention_frame;
using fxtest::register_frame;
using fxtest::upper_xmm_frame;

constexpr const char* thrown = "the host's growth routine threw";

void* throwing_grow(fx::buf_ops*, void*, std::int64_t, std::uint32_t) {
    throw std::runtime_error(thrown);
}

using call_fn = std::function<void(fx::func_impl, const fx::arg_list*, fx::result_buf*)>;

struct trampoline {
    const char* name;
    const void* code;
    bool needs_avx512;
    call_fn call;
};

void PrintTo(const trampoline& t, std::ostream* os) { *os << t.name; }

std::uint64_t word(const void* p) { return reinterpret_cast<std::uint64_t>(p); }

const trampoline trampolines[] = {
    {"blackbox_convention_call", reinterpret_cast<const void*>(&blackbox_convention_call), false,
     [](fx::func_impl f, const fx::arg_list* a, fx::result_buf* r) {
         convention_frame frame{};
         frame.target = word(reinterpret_cast<const void*>(f));
         frame.args[0] = word(a);
         frame.args[1] = word(r);
         blackbox_convention_call(&frame);
     }},
    {"fxtest_register_call", reinterpret_cast<const void*>(&fxtest_register_call), false,
     [](fx::func_impl f, const fx::arg_list* a, fx::result_buf* r) {
         register_frame frame{};
         frame.target = reinterpret_cast<const void*>(f);
         frame.gpr[0] = word(a);
         frame.gpr[1] = word(r);
         fxtest_register_call(&frame);
     }},
    {"blackbox_upper_xmm_call", reinterpret_cast<const void*>(&blackbox_upper_xmm_call), true,
     [](fx::func_impl f, const fx::arg_list* a, fx::result_buf* r) {
         upper_xmm_frame frame{};
         frame.target = word(reinterpret_cast<const void*>(f));
         frame.args[0] = word(a);
         frame.args[1] = word(r);
         blackbox_upper_xmm_call(&frame);
     }},
};

class Unwind : public testing::TestWithParam<trampoline> {};

// Wine unwinds through a routine without unwind data by a guess that is
// often right; Windows takes it for a leaf. So the data must be there.
TEST_P(Unwind, TrampolineHasUnwindData) {
    const auto& t = GetParam();
    DWORD64 image = 0;
    EXPECT_NE(RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(t.code), &image, nullptr), nullptr)
        << t.name << " has a frame but no unwind data";
}

TEST_P(Unwind, ExceptionInALibraryCallReachesTheHandlerAbove) {
    const auto& t = GetParam();
    if (t.needs_avx512) {
        if (const auto missing = fxtest::avx512_engine_missing(); !missing.empty()) {
            GTEST_SKIP() << t.name << " writes xmm16-xmm31: " << missing;
        }
    }
    fxtest::bound b("fxdigest");
    standin::args a;
    a.text("abc");
    fx::buf_ops ops{};
    ops.grow = &throwing_grow;
    fx::result_buf result{64, 0, nullptr, &ops, 0};
    std::string caught;
    try {
        t.call(b.fn("SHA256HEX"), a.get(), &result);
        caught = "nothing: the call returned";
    } catch (const std::runtime_error& e) {
        caught = e.what();
    }
    EXPECT_EQ(caught, thrown) << "under " << t.name;
    EXPECT_EQ(result.data, nullptr);
}

// The trampoline run one instruction at a time (the trap flag): at every
// instruction it executes, its unwind data must lead to the same caller's
// frame, the one it has at its first instruction, where nothing is pushed
// yet. A push its unwind data does not describe shows as a frame 8 bytes
// off.
struct stepping {
    DWORD64 begin = 0, end = 0;  // the trampoline's code
    bool entered = false, done = false;
    DWORD64 caller_rsp = 0, caller_rip = 0;
    int steps = 0;
    std::string fault;
};
stepping step;

constexpr DWORD trap_flag = 0x100;

LONG CALLBACK on_single_step(EXCEPTION_POINTERS* e) {
    if (e->ExceptionRecord->ExceptionCode != EXCEPTION_SINGLE_STEP)
        return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT* c = e->ContextRecord;
    if (step.done) {
        c->EFlags &= ~trap_flag;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (c->Rip >= step.begin && c->Rip < step.end) {
        CONTEXT unwound = *c;
        DWORD64 image = 0;
        auto* entry = RtlLookupFunctionEntry(unwound.Rip, &image, nullptr);
        void* handler_data = nullptr;
        DWORD64 frame = 0;
        if (entry)
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, image, unwound.Rip, entry, &unwound, &handler_data,
                             &frame, nullptr);
        if (!step.entered) {
            step.entered = true;
            step.caller_rsp = unwound.Rsp;
            step.caller_rip = unwound.Rip;
        } else if (step.fault.empty() &&
                   (!entry || unwound.Rsp != step.caller_rsp || unwound.Rip != step.caller_rip)) {
            step.fault = "at offset " + std::to_string(c->Rip - step.begin) +
                         " the unwind gives rsp " + std::to_string(unwound.Rsp) + ", rip " +
                         std::to_string(unwound.Rip) + "; the caller's are " +
                         std::to_string(step.caller_rsp) + ", " + std::to_string(step.caller_rip);
        }
        ++step.steps;
    } else if (step.entered && c->Rip == step.caller_rip) {
        step.done = true;
        c->EFlags &= ~trap_flag;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    c->EFlags |= trap_flag;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// A target that does next to nothing: the steps stay in the trampoline.
fx::status quiet_target(const fx::arg_list*, fx::result_buf*) { return 0; }

TEST_P(Unwind, ExactAtEveryInstructionOfTheTrampoline) {
    const auto& t = GetParam();
    if (t.needs_avx512) {
        if (const auto missing = fxtest::avx512_engine_missing(); !missing.empty()) {
            GTEST_SKIP() << t.name << " writes xmm16-xmm31: " << missing;
        }
    }
    DWORD64 image = 0;
    const auto* entry = RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(t.code), &image, nullptr);
    ASSERT_NE(entry, nullptr) << t.name << " has no unwind data";
    step = stepping{};
    step.begin = image + entry->BeginAddress;
    step.end = image + entry->EndAddress;
    void* handler = AddVectoredExceptionHandler(1, on_single_step);
    ASSERT_NE(handler, nullptr);
    asm volatile("pushfq\n\torq $0x100, (%%rsp)\n\tpopfq" : : : "memory", "cc");
    t.call(&quiet_target, nullptr, nullptr);
    step.done = true;
    asm volatile("pushfq\n\tandq $-257, (%%rsp)\n\tpopfq" : : : "memory", "cc");
    RemoveVectoredExceptionHandler(handler);
    EXPECT_TRUE(step.entered) << "no step reached " << t.name;
    EXPECT_GT(step.steps, 10) << t.name;
    EXPECT_EQ(step.fault, "") << t.name;
}

INSTANTIATE_TEST_SUITE_P(Trampolines, Unwind, testing::ValuesIn(trampolines),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
