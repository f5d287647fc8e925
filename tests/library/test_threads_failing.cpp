// Failing calls on many threads at once: half the threads meet an extension
// fault while the other half digest normally, so messages and error services
// are issued concurrently with successful cycles. Every call's status and
// result are checked, and the extension must be balanced at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "blackbox/limits.hpp"
#include "frame/services.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "reference/platform_digest.hpp"
#include "tests/library/thread_harness.hpp"
#include "tests/support/digest_support.hpp"
#include "tests/support/support.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

struct threaded_fault {
    const char* name;
    standin::ext_faults faults;
    const char* message;  // what "SHA256" says; null: it raises the extension-unavailable error
};

// By name: gtest would otherwise print the bytes, padding included.
void PrintTo(const threaded_fault& f, std::ostream* os) { *os << f.name; }

class ThreadsFailing : public testing::TestWithParam<threaded_fault> {};

TEST_P(ThreadsFailing, FaultyThreadsFailWhileTheOthersSucceed) {
    constexpr int threads = 8;
    constexpr int calls_per_thread = 60;
    const threaded_fault& fault = GetParam();

    fxtest::bound b("fxdigest");
    standin::extension& ext = b.host->ext;
    ext.faults = fault.faults;
    ext.faults.marked_threads_only = true;
    ext.counters.reset();
    b.host->clear_recordings();
    const fx::func_impl sha256 = b.fn("SHA256");
    const fx::func_impl sha256hex = b.fn("SHA256HEX");
    const fx::func_impl hmac = b.fn("SHA256HMACHEX");

    std::atomic<int> sha256_failures{0};
    fxtest::run_on_threads(threads, calls_per_thread, [&](int t, int i, const auto& fail) {
        const bool faulty = t % 2 == 1;
        standin::extension::mark_this_thread(faulty);
        const auto seed = static_cast<std::uint32_t>(t * 1000 + i);
        const bytes data = fxtest::pattern((seed * 37) % 300, seed);
        standin::args a;
        fx::status s = 0;
        standin::result r(64, 0);
        std::string want;
        switch (i % 3) {
            case 0: {
                a.bytes(data);
                s = sha256(a.get(), r.get());
                const auto d = fxref::sha256(data);
                want.assign(d.begin(), d.end());
                if (faulty && s == fx::status_digest_failed) ++sha256_failures;
                if (!faulty && (s != fx::status_ok || r.text() != want)) fail("SHA256");
                break;
            }
            case 1:
                a.bytes(data);
                s = sha256hex(a.get(), r.get());
                if (!faulty && (s != fx::status_ok || r.text() != fxtest::sha256_hex(data)))
                    fail("SHA256HEX");
                break;
            default: {
                const bytes key = fxtest::pattern(seed % 100, seed + 1);
                a.bytes(key).bytes(data);
                s = hmac(a.get(), r.get());
                if (!faulty && (s != fx::status_ok || r.text() != fxtest::hmac_hex(key, data)))
                    fail("SHA256HMACHEX");
                break;
            }
        }
        if (faulty) {
            const fx::status expected =
                i % 3 == 0 ? fx::status_digest_failed : fx::status_invalid_input;
            if (s != expected) fail("status " + std::to_string(s));
            if (r.buf().length != 0 || !r.grows().empty() ||
                r.bytes(1) != bytes{standin::result_fill})
                fail("result touched");
        }
    });

    // One report per failed "SHA256", each whole, none from the HEX functions.
    const int sha256_per_faulty_thread = (calls_per_thread + 2) / 3;
    EXPECT_EQ(sha256_failures.load(), threads / 2 * sha256_per_faulty_thread);
    const auto messages = b.host->messages();
    const auto calls = b.host->service_calls();
    if (fault.message) {
        EXPECT_EQ(static_cast<int>(messages.size()), sha256_failures.load());
        for (const auto& m : messages) EXPECT_EQ(m.text(), fault.message);
        EXPECT_TRUE(calls.empty());
    } else {
        EXPECT_EQ(static_cast<int>(calls.size()), sha256_failures.load());
        for (const auto& c : calls) {
            EXPECT_EQ(c.group, fx::services::ext_unavailable.group);
            EXPECT_EQ(c.slot, fx::services::ext_unavailable.slot);
            EXPECT_EQ(c.args[0], fxlimits::ext_unavailable_code);
            EXPECT_EQ(c.args[1], fxlimits::ext_unavailable_detail);
        }
        EXPECT_TRUE(messages.empty());
    }
    fxtest::expect_extension_clean(ext);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ThreadsFailing,
    testing::Values(
        threaded_fault{"load", standin::ext_fault("load"), nullptr},
        threaded_fault{"create", standin::ext_fault("create"),
                       "SHA256 not available. QEL/SECURE not installed?"},
        threaded_fault{"create_without_object", standin::ext_fault("create-null"),
                       "SHA256 not available. QEL/SECURE not installed?"},
        threaded_fault{"update", standin::ext_fault("update"), "Digest update failed: 2989"},
        threaded_fault{"final", standin::ext_fault("final"), "Digest finalization failed: 2989"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
