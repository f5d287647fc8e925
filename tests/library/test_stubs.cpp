// Service stubs, past what the HostServices group checks of a deployed
// library (arguments and result through the math-error stub, its group and
// slot, the group-used flags): the fresh lookup on every call, a second
// binding, every argument register, and the hidden group and slot values
// (r10 and r11) as an assembly routine receives them; the hidden values of
// the message and extension-unavailable stubs.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "blackbox/limits.hpp"
#include "frame/services.hpp"
#include "tests/library/trampolines.hpp"
#include "tests/support/support.hpp"

namespace {

using standin::matherr_probe_fn;

constexpr const fx::service_id& matherr = fx::services::matherr;

matherr_probe_fn math_stub(const fxtest::bound& b) {
    return reinterpret_cast<matherr_probe_fn>(reinterpret_cast<void*>(b.mod.desc->matherr_double));
}

// Where the call goes is what these tests are about; how the arguments get
// there is the HostServices group's.
constexpr std::array<std::int64_t, 8> eight_args = {1, 2, 3, 4, 5, 6, 7, 8};

std::int64_t call_eight(matherr_probe_fn f) {
    const auto& a = eight_args;
    return f(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

class Stubs : public testing::TestWithParam<const char*> {};

// The stub looks the routine up on every call: a routine the host replaces
// is the one the next call reaches.
int replaced_calls = 0;
std::int64_t replacement(std::int64_t a, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                         std::int64_t, std::int64_t, std::int64_t h) {
    ++replaced_calls;
    return a + h;
}

TEST_P(Stubs, LookUpTheRoutineAfreshOnEveryCall) {
    fxtest::bound b(GetParam());
    EXPECT_EQ(call_eight(math_stub(b)), standin::matherr_mix(eight_args));
    const auto previous = b.host->set_routine(matherr.group, matherr.slot,
                                              reinterpret_cast<fx::host_routine>(&replacement));
    replaced_calls = 0;
    EXPECT_EQ(call_eight(math_stub(b)), eight_args[0] + eight_args[7]);
    EXPECT_EQ(replaced_calls, 1);
    b.host->set_routine(matherr.group, matherr.slot, previous);
    EXPECT_EQ(call_eight(math_stub(b)), standin::matherr_mix(eight_args));
    EXPECT_EQ(replaced_calls, 1);
}

// A second mcn_main takes the library over to the new context: the group
// marks go to the second host's. Recordings go where the recording scope
// says, never silently to the host bound last.
TEST_P(Stubs, SecondBindingRedirectsLaterCalls) {
    fxtest::bound b(GetParam());
    standin::host second;
    second.bind(b.lib);
    b.host->clear_group_used();
    b.host->clear_recordings();
    second.clear_group_used();
    EXPECT_EQ(call_eight(math_stub(b)), standin::matherr_mix(eight_args));
    fxtest::expect_only_group_used(second, matherr.group);
    EXPECT_TRUE(second.service_calls().empty());
    EXPECT_EQ(b.host->service_calls().size(), 1u);  // b's scope still holds
    b.host->clear_recordings();
    {
        standin::recording_scope into(second);
        EXPECT_EQ(call_eight(math_stub(b)), standin::matherr_mix(eight_args));
    }
    EXPECT_EQ(second.service_calls().size(), 1u);
    EXPECT_TRUE(b.host->service_calls().empty());
    b.host->bind(b.lib);  // leave the library bound to the fixture's host
}

// The registers through the stub, as an assembly caller sets them and an
// assembly routine receives them (tests/library/register_probe.S). On Windows the
// host enforces Control Flow Guard, whose routines change r10, r11 and the
// other volatile registers on the stub's way to the routine.
using fxtest::register_frame;

#if defined(_WIN32)
constexpr int integer_argument_registers = 4;
#else
constexpr int integer_argument_registers = 6;
#endif

TEST_P(Stubs, DeliverEveryArgumentRegisterAndTheHiddenValues) {
    fxtest::bound b(GetParam());
    const auto previous = b.host->set_routine(
        matherr.group, matherr.slot, reinterpret_cast<fx::host_routine>(&fxtest_register_capture));
    register_frame f{};
    f.target = reinterpret_cast<const void*>(math_stub(b));
    for (int i = 0; i < 6; ++i) {
        f.gpr[i] = 0x0101010101010101u * static_cast<std::uint64_t>(i + 1);
    }
    f.stack = 0xC0FFEE0000005EED;
    for (std::size_t i = 0; i < f.xmm.size(); ++i) {
        f.xmm[i] = 0xA000000000000000u + i * 0x1111;
    }
    fxtest_register_seen = {};
    fxtest_register_call(&f);
    b.host->set_routine(matherr.group, matherr.slot, previous);

    const auto& seen = fxtest_register_seen;
    EXPECT_EQ(f.result, 0x600Du);
    EXPECT_EQ(seen.r10, static_cast<std::uint64_t>(matherr.group)) << "group";
    EXPECT_EQ(seen.r11, static_cast<std::uint64_t>(matherr.slot)) << "slot";
    for (int i = 0; i < integer_argument_registers; ++i) {
        EXPECT_EQ(seen.gpr[i], f.gpr[i]) << "integer argument " << i + 1;
    }
    EXPECT_EQ(seen.xmm, f.xmm) << "xmm0-xmm3";
    EXPECT_EQ(seen.stack, f.stack) << "the first stack argument";
    fxtest::expect_only_group_used(*b.host, matherr.group);
}

INSTANTIATE_TEST_SUITE_P(Libraries, Stubs, testing::Values("fxhsum", "fxdigest"),
                         [](const auto& p) { return std::string(p.param); });

// The remaining stubs of fxdigest, reached through the failure paths of
// "SHA256": each hands the routine its own group and slot.
TEST(DigestStubs, HiddenValuesOfMessageAndExtensionServices) {
    fxtest::bound b("fxdigest");
    standin::args a;
    a.text("abc");

    b.host->ext.faults = standin::ext_fault("load");
    standin::result r1(32, 0);
    EXPECT_EQ(b.call("SHA256", a, r1), fx::status_digest_failed);
    auto calls = b.host->service_calls();
    ASSERT_EQ(calls.size(), 1u);
    const fx::service_id& unavailable = fx::services::ext_unavailable;
    fxtest::expect_service_call(calls[0], unavailable.group, unavailable.slot,
                                {fxlimits::ext_unavailable_code, fxlimits::ext_unavailable_detail});

    b.host->ext.faults = standin::ext_fault("create");
    standin::result r2(32, 0);
    EXPECT_EQ(b.call("SHA256", a, r2), fx::status_digest_failed);
    ASSERT_EQ(b.host->messages().size(), 1u);
    const fx::service_id& message = fx::services::message;
    EXPECT_EQ(b.host->last_message_hidden(),
              (std::array<std::uint64_t, 2>{static_cast<std::uint64_t>(message.group),
                                            static_cast<std::uint64_t>(message.slot)}));
}

}  // namespace
