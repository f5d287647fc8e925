// "SHA256" of fxdigest, called through the stand-in host: digests against
// the published vectors and an independent implementation, and every way the
// digest extension can fail. Its storing rule and its length:
// tests/library/test_rules.cpp.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "blackbox/limits.hpp"
#include "frame/services.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/conversions.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "reference/platform_digest.hpp"
#include "tests/support/digest_support.hpp"
#include "tests/support/support.hpp"
#include "vectors/vectors.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// Checks "SHA256" against published digests and a separate reference implementation, then makes
// the extension fail at each step and checks what the caller and the host see. Calls that must
// succeed go through digest(), expect_failed_call() makes a single failing call between good ones,
// and the failure table calls the function directly because it inspects more. All calls of a test
// share one extension, whose faults and counters last from call to call, so a fault has to be
// cleared or replaced before the next call.
class Sha256 : public fxtest::digest_function {
protected:
    Sha256() : digest_function("SHA256") {}

    // A call on "abc" whose cycle meets `faults` fails; the extension works
    // again afterwards.
    void expect_failed_call(const standin::ext_faults& faults) {
        ext().faults = faults;
        standin::args a;
        a.text("abc");
        standin::result r(32, 0);
        // This check does not end the helper, so the faults are cleared below even when the status
        // is wrong; left set, they would make the caller's next digest() fail too.
        EXPECT_EQ(call(a, r), fx::status_digest_failed);
        ext().faults = {};
    }

    // The digest of `data` into a plain result of capacity 32.
    bytes digest(std::span<const std::uint8_t> data) {
        standin::args a;
        a.bytes(data);
        // A capacity equal to the digest size leaves no room for blank padding, so the bytes
        // compare directly with a 32-byte oracle digest.
        standin::result r(32, 0);
        EXPECT_EQ(call(a, r), fx::status_ok);
        EXPECT_EQ(r.buf().length, 32);
        return r.bytes();
    }
};

bytes oracle_digest(std::span<const std::uint8_t> data) {
    const auto d = fxref::sha256(data);
    return {d.begin(), d.end()};
}

TEST_F(Sha256, ShortMessageVectors) {
    for (const auto& c : fxvectors::sha256_short_cases()) {
        SCOPED_TRACE("length " + std::to_string(c.message.size()));
        // The published text is decoded and encoded again so that the letter case it is written in
        // cannot cause a mismatch.
        EXPECT_EQ(standin::to_hex(digest(c.message)), standin::to_hex(standin::from_hex(c.digest)));
    }
    fxtest::expect_extension_clean(ext());
}

TEST_F(Sha256, Fips180Examples) {
    for (const auto& c : fxvectors::fips180_sha256_cases()) {
        SCOPED_TRACE(std::to_string(c.repeat) + " times \"" + c.text + "\"");
        EXPECT_EQ(standin::to_hex(digest(fxtest::bytes_of(c.message()))),
                  standin::to_hex(standin::from_hex(c.digest)));
    }
    fxtest::expect_extension_clean(ext());
}

TEST_F(Sha256, AgreesWithOracleOverManyLengths) {
    std::vector<std::size_t> lengths;
    // Lengths 0 to 2100 cover every remainder modulo the 64-byte block of SHA-256, including 55
    // and 56 bytes, between which the padding starts to need a second block.
    for (std::size_t n = 0; n <= 2100; ++n) lengths.push_back(n);
    for (std::size_t n : {4095u, 4096u, 65537u, (1u << 20) + 3}) lengths.push_back(n);
    // The last length must stay the largest: it sizes the buffer that every span below is a prefix
    // of, here 1048576 + 3 = 1048579 bytes.
    const bytes data = fxtest::pattern(lengths.back(), 7);
    for (std::size_t n : lengths) {
        SCOPED_TRACE("length " + std::to_string(n));
        const std::span<const std::uint8_t> part(data.data(), n);
        ASSERT_EQ(digest(part), oracle_digest(part));
    }
    // One complete cycle for every digest, all given back.
    EXPECT_EQ(ext().counters.loads.load(), static_cast<int>(lengths.size()));
    // 2101 + 4 = 2105 updates, so the longest argument is handed over in one piece and the empty
    // one is not skipped.
    EXPECT_EQ(ext().counters.updates.load(), static_cast<int>(lengths.size()));
    EXPECT_EQ(ext().counters.finals.load(), static_cast<int>(lengths.size()));
    fxtest::expect_extension_clean(ext());
}

TEST_F(Sha256, EmptyArgumentIsStillUpdated) {
    EXPECT_EQ(digest({}), oracle_digest({}));
    // A shortcut that returned the known digest of no bytes would pass the comparison above; the
    // counters show that an update took place, with a count of 0.
    EXPECT_EQ(ext().counters.updates.load(), 1);
    EXPECT_EQ(ext().counters.last_update_count.load(), 0u);
}

TEST_F(Sha256, DigestsTheWholeLengthTrailingBlanksIncluded) {
    const auto plain = digest(fxtest::bytes_of("abc"));
    const auto blanks = digest(fxtest::bytes_of("abc   "));
    EXPECT_NE(plain, blanks);
    EXPECT_EQ(blanks, oracle_digest(fxtest::bytes_of("abc   ")));
    EXPECT_EQ(digest(fxtest::bytes_of("   ")), oracle_digest(fxtest::bytes_of("   ")));
}

TEST_F(Sha256, WorksWithAnyUserValue) {
    for (const std::uint64_t user : {0x1122334455667788ULL, 0ULL, ~0ULL}) {
        SCOPED_TRACE(user);
        host().set_user_value(user);
        EXPECT_EQ(digest(fxtest::bytes_of("abc")), oracle_digest(fxtest::bytes_of("abc")));
        // And on a failing path that destroys an object.
        expect_failed_call(standin::ext_fault("final"));
    }
    EXPECT_EQ(ext().counters.bad_loads.load(), 0);
    fxtest::expect_extension_clean(ext());
}

// What each failure reports. Every failure returns status_digest_failed,
// leaves the result alone and gives back what it obtained.
TEST_F(Sha256, Failures) {
    using standin::ext_step;
    struct failure_case {
        fxtest::ext_fault fault;
        const char* format;  // the one message, or null for none
        bool has_value;
        std::int64_t value;
    };
    constexpr const char* not_available = "%1zSHA256 not available. QEL/SECURE not installed?";
    constexpr const char* update_failed = "%1zDigest update failed: %d";
    constexpr const char* final_failed = "%1zDigest finalization failed: %d";
    // Statuses are set as unsigned 32-bit words and must reach the message as signed values:
    // 0xFFFFFFF6 is 4294967286 - 4294967296 = -10, and 0x80000000 must arrive as -2147483648, not
    // 2147483648. The message for a failed create carries no status, even where one is set.
    const failure_case cases[] = {
        {{"load refused", standin::ext_fault("load")}, nullptr, false, 0},
        {{"create fails", standin::ext_fault("create")}, not_available, false, 0},
        {{"create fails, object left",
          standin::ext_fault("create-leaves-object").with_status(0xFFFFFFF6)},
         not_available,
         false,
         0},
        {{"update fails with -10", standin::ext_fault("update").with_status(0xFFFFFFF6)},
         update_failed,
         true,
         -10},
        {{"update fails with 7", standin::ext_fault("update").with_status(7)},
         update_failed,
         true,
         7},
        {{"update fails with the least int32",
          standin::ext_fault("update").with_status(0x80000000)},
         update_failed,
         true,
         INT32_MIN},
        {{"final fails with -10", standin::ext_fault("final").with_status(0xFFFFFFF6)},
         final_failed,
         true,
         -10},
        {{"final fails with 7", standin::ext_fault("final").with_status(7)}, final_failed, true, 7},
        {{"final fails with the greatest int32",
          standin::ext_fault("final").with_status(0x7FFFFFFF)},
         final_failed,
         true,
         INT32_MAX},
        // A final that reports another length than 32 counts as a failed
        // final: the library stores no bytes it did not get.
        {{"final reports 20 bytes", {.final_length = 20}}, final_failed, true, -1},
        {{"final reports 64 bytes", standin::ext_fault("final-long")}, final_failed, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.name);
        ext().counters.reset();
        host().clear_recordings();
        host().clear_group_used();
        ext().faults = c.fault.faults;

        standin::args a;
        a.text("abc");
        // Eight bytes more than a digest, so a stray store of the digest or of its blank padding
        // would show against the snapshot.
        standin::result r(40, 40);
        const fxtest::result_snapshot before(r);
        EXPECT_EQ(call(a, r), fx::status_digest_failed);
        before.expect_unchanged(r);

        const bool refused = c.fault.faults.fail_at == ext_step::load;
        EXPECT_EQ(fxtest::load_calls(ext()), 1);  // no retry
        // load_calls() includes a refused attempt, while this counter takes only loads that
        // succeeded.
        EXPECT_EQ(ext().counters.loads.load(), refused ? 0 : 1);
        // Counts objects made, not attempts: a failed create adds none unless it leaves an object
        // behind, which then has to be given back like any other.
        EXPECT_EQ(ext().counters.creates.load(), c.fault.faults.fail_at == ext_step::create
                                                     ? (c.fault.faults.create_leaves_object ? 1 : 0)
                                                     : (refused ? 0 : 1));
        fxtest::expect_extension_clean(ext());
        // The message and the error pair share their group.
        static_assert(fx::services::message.group == fx::services::ext_unavailable.group);
        fxtest::expect_only_group_used(host(), fx::services::message.group);

        const auto messages = host().messages();
        const auto services = host().service_calls();
        // Just one of two channels is used: a refused load reports the error pair through its
        // service and sends no message, while a later failure sends a message and no error pair.
        // The size is asserted before the first element is read.
        if (refused) {
            EXPECT_TRUE(messages.empty());
            ASSERT_EQ(services.size(), 1u);
            fxtest::expect_service_call(
                services[0], fx::services::ext_unavailable.group,
                fx::services::ext_unavailable.slot,
                {fxlimits::ext_unavailable_code, fxlimits::ext_unavailable_detail});
        } else {
            EXPECT_TRUE(services.empty());
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].format, c.format);
            EXPECT_EQ(messages[0].has_value, c.has_value);
            if (c.has_value) {
                EXPECT_EQ(messages[0].value, c.value);
            }
            const fx::service_id& message = fx::services::message;
            EXPECT_EQ(host().last_message_hidden(),
                      (std::array<std::uint64_t, 2>{static_cast<std::uint64_t>(message.group),
                                                    static_cast<std::uint64_t>(message.slot)}));
        }
    }
}

// The failed call gets as far as loading the extension but makes no object; the next call has to
// run a whole cycle with nothing left over from it.
TEST_F(Sha256, RecoversAfterAFailure) {
    expect_failed_call(standin::ext_fault("create"));
    EXPECT_EQ(digest(fxtest::bytes_of("abc")), oracle_digest(fxtest::bytes_of("abc")));
    fxtest::expect_extension_clean(ext());
}

}  // namespace
