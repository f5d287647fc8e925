// A host that breaks its side of the contract: a negative result capacity, a
// context without a provider service, an extension whose create succeeds
// without an object. None of these lies in what a host passes, so what
// matters is that the libraries stay inside the records they were given and
// end with a defined status.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "blackbox/limits.hpp"
#include "frame/services.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "tests/support/digest_support.hpp"
#include "tests/support/support.hpp"

namespace {

// The binary functions store under the blank-padding rule; a negative
// capacity holds nothing there, exactly as a capacity of 0. The result's
// block is 1 byte long, so a write that treats the capacity as huge lands
// outside it (and AddressSanitizer sees it in the sanitize build).
TEST(Contract, NegativeCapacityHoldsNothingUnderThePaddingRule) {
    struct function {
        const char* library;
        const char* name;
    };
    for (const function f : {function{"fxhsum", "MD5"}, function{"fxdigest", "SHA256"}}) {
        fxtest::bound b(f.library);
        for (const std::int64_t capacity :
             {std::int64_t{-1}, std::int64_t{-32}, std::numeric_limits<std::int64_t>::min()}) {
            for (const bool fixed : {true, false}) {
                SCOPED_TRACE(std::string(f.name) + ", capacity " + std::to_string(capacity) +
                             (fixed ? ", fixed" : ", not fixed"));
                standin::args a;
                a.text("abc");
                standin::result r(capacity, fixed ? capacity : 5);
                ASSERT_EQ(r.bytes(1).size(), 1u);  // the block the host handed over
                EXPECT_EQ(b.call(f.name, a, r), fx::status_ok);
                EXPECT_EQ(r.buf().length, fixed ? capacity : 0);
                EXPECT_EQ(r.bytes(1), std::vector<std::uint8_t>{standin::result_fill})
                    << "a byte was stored";
                EXPECT_TRUE(r.grows().empty());
            }
        }
        fxtest::expect_extension_clean(b.host->ext);
    }
}

// What every fxdigest function does when the extension cannot be had; the
// three calls are made with the same host, one after the other.
void expect_unavailable_everywhere(fxtest::bound& b, bool messages_expected) {
    standin::args one, hex, hmac;
    one.text("abc");
    hex.text("abc");
    hmac.text("key").text("message");

    standin::result r1(32, 0);
    const fxtest::result_snapshot before1(r1);
    b.host->clear_recordings();
    EXPECT_EQ(b.call("SHA256", one, r1), fx::status_digest_failed);
    before1.expect_unchanged(r1);
    if (messages_expected) {
        const auto m = b.host->messages();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].text(), "SHA256 not available. QEL/SECURE not installed?");
        EXPECT_TRUE(b.host->service_calls().empty());
    } else {
        const auto calls = b.host->service_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].group, fx::services::ext_unavailable.group);
        EXPECT_EQ(calls[0].slot, fx::services::ext_unavailable.slot);
        EXPECT_EQ(calls[0].args[0], fxlimits::ext_unavailable_code);
        EXPECT_EQ(calls[0].args[1], fxlimits::ext_unavailable_detail);
        EXPECT_TRUE(b.host->messages().empty());
    }

    for (auto* call : {&hex, &hmac}) {
        const char* name = call == &hex ? "SHA256HEX" : "SHA256HMACHEX";
        SCOPED_TRACE(name);
        standin::result r(5000, 0);
        const fxtest::result_snapshot before(r);
        b.host->clear_recordings();
        b.host->clear_group_used();
        EXPECT_EQ(b.call(name, *call, r), fx::status_invalid_input);
        before.expect_unchanged(r);
        fxtest::expect_no_host_services(*b.host);
    }
}

TEST(Contract, ContextWithoutProviderServiceActsAsAnUnloadableExtension) {
    fxtest::bound b("fxdigest");
    b.host->withhold_provider();
    b.host->bind(b.lib);  // mcn_main reads the provider service once, here
    expect_unavailable_everywhere(b, false);
    const standin::extension& ext = b.host->ext;
    EXPECT_EQ(fxtest::load_calls(ext), 0) << "the loader was reached without a provider service";
    fxtest::expect_extension_clean(ext);

    // Once the host mends its context, the next binding works again.
    b.host->withhold_provider(false);
    b.host->bind(b.lib);
    standin::args a;
    a.text("abc");
    standin::result r(64, 0);
    EXPECT_EQ(b.call("SHA256HEX", a, r), fx::status_ok);
    EXPECT_EQ(r.text(), fxtest::sha256_hex("abc"));
}

TEST(Contract, CreateThatSucceedsWithoutAnObjectIsAFailedCreate) {
    fxtest::bound b("fxdigest");
    standin::extension& ext = b.host->ext;
    ext.faults = standin::ext_fault("create-null");
    ext.counters.reset();
    expect_unavailable_everywhere(b, true);
    // Every cycle got its provider, released it, and destroyed nothing: there
    // was no object to destroy.
    EXPECT_EQ(ext.counters.loads.load(), 3);
    EXPECT_EQ(ext.counters.creates.load(), 0);
    EXPECT_EQ(ext.counters.updates.load(), 0);
    fxtest::expect_extension_clean(ext);
}

}  // namespace
