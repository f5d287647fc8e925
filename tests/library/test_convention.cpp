// The calling convention, checked around every entry a host calls: each
// function through the implementation vector (on success and on every fault
// path) and the dispatcher (with and without allocation failure) are entered
// through an assembly trampoline that fills the callee-saved registers with
// sentinels and records them, rsp and the flags on return. The host's
// service thunks meanwhile check the stack alignment they are entered with.
// Nothing breaks this today; an engine rewritten in assembly or a new
// optimiser could.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/calls/arguments.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "reference/platform_digest.hpp"
#include "tests/library/trampolines.hpp"
#include "tests/library/upper_xmm.hpp"
#include "tests/support/digest_support.hpp"
#include "tests/support/support.hpp"

namespace {

using fxtest::convention_frame;

using blackbox::saved_gprs;
using blackbox::saved_xmm_words;
constexpr const char* gpr_names[] = {"rbx", "rbp", "r12", "r13", "r14", "r15", "rsi", "rdi"};
constexpr std::uint64_t direction_flag = 0x400;

// Calls target(a0, a1) through the trampoline, checks every callee-saved
// register, rsp and the direction flag, and returns the target's result.
std::uint64_t call_checked(const void* target, std::uint64_t a0, std::uint64_t a1,
                           const std::string& what) {
    SCOPED_TRACE(what);
    convention_frame f{};
    f.target = reinterpret_cast<std::uint64_t>(target);
    f.args[0] = a0;
    f.args[1] = a1;
    for (int i = 0; i < 8; ++i) f.gpr_in[i] = 0x5E17'0000'0000'0000ULL + 0x0101'0101'0101ULL * i;
    for (int i = 0; i < 20; ++i) f.xmm_in[i] = 0xC0DE'0000'0000'0000ULL + 0x0303'0303'0303ULL * i;
    blackbox_convention_call(&f);
    for (int i = 0; i < saved_gprs; ++i)
        EXPECT_EQ(f.gpr_out[i], f.gpr_in[i]) << gpr_names[i] << " not preserved";
    for (int i = 0; i < saved_xmm_words; ++i)
        EXPECT_EQ(f.xmm_out[i], f.xmm_in[i]) << "xmm" << 6 + i / 2 << " not preserved";
    EXPECT_EQ(f.rsp_out, f.rsp_in) << "rsp not restored";
    EXPECT_EQ(f.flags_out & direction_flag, 0u) << "direction flag left set";
    return f.result;
}

std::uint64_t as_word(const void* p) { return reinterpret_cast<std::uint64_t>(p); }

// One function call through the trampoline; its status is compared with
// what the function gives when called directly.
void call_function(const fxtest::bound& b, const char* name, standin::args& a, standin::result& r,
                   fx::status expected, const std::string& what) {
    const fx::status s = static_cast<fx::status>(
        call_checked(reinterpret_cast<const void*>(b.fn(name)), as_word(a.get()), as_word(r.get()),
                     std::string(name) + ", " + what));
    EXPECT_EQ(s, expected) << name << ", " << what;
}

void call_dispatcher(const fxtest::bound& b, const char* library) {
    const void* dispatch = reinterpret_cast<const void*>(b.mod.desc->dispatch);
    for (const bool fail : {false, true}) {
        b.host->fail_allocations = fail;
        for (const std::int32_t request : {fx::request_catalog, fx::request_impl_vector}) {
            const std::string what = std::string(library) + " dispatcher, request " +
                                     std::to_string(request) + (fail ? ", allocation refused" : "");
            const std::uint64_t record = call_checked(dispatch, request, 0, what);
            EXPECT_EQ(record == 0, fail) << what;
        }
    }
    b.host->fail_allocations = false;
}

class Convention : public testing::Test {
protected:
    void SetUp() override { misaligned_before_ = standin::host::misaligned_service_entries(); }
    void TearDown() override {
        EXPECT_EQ(standin::host::misaligned_service_entries(), misaligned_before_)
            << "a host routine was entered with a misaligned stack";
    }

private:
    std::uint64_t misaligned_before_ = 0;
};

TEST_F(Convention, Md5AndItsDispatcher) {
    fxtest::bound b("fxhsum");
    for (const std::int64_t capacity : {16, 40, 0, -1}) {
        standin::args a;
        a.bytes(fxtest::pattern(1000));
        standin::result r(capacity, capacity == 40 ? 40 : 0);
        call_function(b, "MD5", a, r, fx::status_ok, "capacity " + std::to_string(capacity));
    }
    call_dispatcher(b, "fxhsum");
    EXPECT_FALSE(b.host->service_calls().empty()) << "the out-of-memory service was not reached";
}

// The AVX-512VL engine's own paths, with the library shown to run it: the
// full-block loop, a tail with its count and one without. On Windows this
// covers xmm6-xmm15, which the engine must leave alone. Where the rule gives
// this processor the scalar engine, the library is bound as on a stand-in
// processor that gets the AVX-512VL one.
TEST_F(Convention, Md5OnTheAvx512Engine) {
    std::string why_not;
    const auto bound = fxtest::fxhsum_bound_for(fx::md5_engine::avx512vl, why_not);
    if (!bound) GTEST_SKIP() << "AVX-512VL engine not run: " << why_not;
    const fxtest::bound& b = *bound;
    ASSERT_TRUE(fxtest::observe_md5(b, fxtest::pattern(64)).upper_xmm_written)
        << "the bound library does not run the AVX-512VL engine";
    for (const std::size_t n : {0, 3, 55, 56, 64, 1000, 4100}) {
        const auto message = fxtest::pattern(n, 6);
        standin::args a;
        a.bytes(message);
        standin::result r(16, 16);
        call_function(b, "MD5", a, r, fx::status_ok, "length " + std::to_string(n));
        EXPECT_EQ(fxtest::upper_hex(r.bytes()), fxtest::upper_hex(fxref::md5(message)));
    }
}

TEST_F(Convention, DigestFunctionsOnEveryPathAndTheirDispatcher) {
    fxtest::bound b("fxdigest");
    standin::extension& ext = b.host->ext;
    auto faults = fxtest::every_ext_fault();
    faults.insert(faults.begin(), fxtest::ext_fault{"no fault", {}});

    for (const auto& fault : faults) {
        ext.faults = fault.faults;
        const bool fails = fault.faults.any();
        const std::string& what = fault.name;
        {
            standin::args a;
            a.text("abc");
            standin::result r(32, 0);
            call_function(b, "SHA256", a, r, fails ? fx::status_digest_failed : fx::status_ok,
                          what);
        }
        for (const double indicator : {0.0, 1.0}) {
            standin::args a;
            a.text("616263").number(indicator);
            standin::result r(5000, 0);
            call_function(b, "SHA256HEX", a, r, fails ? fx::status_invalid_input : fx::status_ok,
                          what);
        }
        {
            standin::args a;
            a.bytes(fxtest::pattern(100)).text("message");  // a long key: three cycles
            standin::result r(64, 0);
            call_function(b, "SHA256HMACHEX", a, r,
                          fails ? fx::status_invalid_input : fx::status_ok, what);
        }
    }
    ext.faults = {};

    // The paths that end before or after the digest: bad hexadecimal text,
    // a growth refused.
    {
        standin::args a;
        a.text("XYZ").number(1.0);
        standin::result r(5000, 0);
        call_function(b, "SHA256HEX", a, r, fx::status_invalid_input, "invalid hexadecimal text");
    }
    {
        standin::args a;
        a.text("key").text("message");
        standin::result r(5000, 0);
        r.fail_grow = true;
        call_function(b, "SHA256HMACHEX", a, r, fx::status_grow_failed, "growth refused");
    }
    call_dispatcher(b, "fxdigest");
    // The fault paths went through the service thunks, whose alignment check
    // TearDown reads.
    EXPECT_FALSE(b.host->messages().empty());
    EXPECT_FALSE(b.host->service_calls().empty());
    fxtest::expect_extension_clean(ext);
}

}  // namespace
