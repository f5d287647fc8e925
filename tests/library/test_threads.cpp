// Calls of both libraries' functions on many threads at once: each call keeps
// its working data to itself, so every result must still be right and every
// extension use given back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "blackbox/limits.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/conversions.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "reference/platform_digest.hpp"
#include "tests/library/thread_harness.hpp"
#include "tests/support/digest_support.hpp"
#include "tests/support/support.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// Runs four digest functions of two libraries on eight threads at once and checks each result
// against one computed independently. Libraries are bound and functions looked up before the
// threads start; each call then builds its own data, arguments and result from a seed. The test's
// threads add to one shared atomic, sha_digests, which must equal the extension's loads once they
// are done. The helper here cuts data to its first n bytes and returns shorter data whole, so it
// never reads past the end.
bytes first(const bytes& b, std::size_t n) {
    return {b.begin(), b.begin() + std::min(n, b.size())};
}

TEST(Threads, ConcurrentCallsGiveCorrectResults) {
    constexpr int threads = 8;
    constexpr int calls_per_thread = 200;

    fxtest::bound digest("fxdigest");
    fxtest::bound hsum("fxhsum");
    const fx::func_impl sha256 = digest.fn("SHA256");
    const fx::func_impl sha256hex = digest.fn("SHA256HEX");
    const fx::func_impl hmac = digest.fn("SHA256HMACHEX");
    const fx::func_impl md5 = hsum.fn("MD5");

    // A binary function's result for data, against the oracle's digest `want`.
    const auto digests_as = [](fx::func_impl f, const bytes& data, const auto& want) {
        standin::args a;
        a.bytes(data);
        standin::result r(static_cast<std::int64_t>(want.size()), 0);
        return f(a.get(), r.get()) == fx::status_ok && r.bytes() == bytes(want.begin(), want.end());
    };

    std::atomic<int> sha_digests{0};
    fxtest::run_on_threads(threads, calls_per_thread, [&](int t, int i, const auto& fail) {
        const std::uint32_t seed = static_cast<std::uint32_t>(t * 1000 + i);
        const bytes data = fxtest::pattern((seed * 37) % 1500, seed);
        switch (i % 4) {
            case 0:
                if (!digests_as(sha256, data, fxref::sha256(data))) fail("SHA256");
                sha_digests += 1;
                break;
            case 1: {
                // Every other call reads the data as hexadecimal text.
                const bool hex = (i / 4) % 2 == 1;
                const bytes input = hex ? fxtest::bytes_of(standin::to_hex(data)) : data;
                standin::args a;
                a.bytes(input).number(hex ? 1.0 : 0.0);
                standin::result r(5000, 0, true, 0);
                const bytes digested = hex ? first(data, fxlimits::hex_window_bytes) : data;
                if (sha256hex(a.get(), r.get()) != fx::status_ok ||
                    r.text() != fxtest::sha256_hex(digested))
                    fail("SHA256HEX");
                sha_digests += 1;
                break;
            }
            case 2: {
                const bytes key = fxtest::pattern(seed % 130, seed + 1);
                const bytes message = first(data, fxlimits::hmac_message_limit);
                standin::args a;
                a.bytes(key).bytes(message);
                standin::result r(64, 0);
                if (hmac(a.get(), r.get()) != fx::status_ok ||
                    r.text() != fxtest::hmac_hex(key, message))
                    fail("SHA256HMACHEX");
                sha_digests += key.size() > 64 ? 3 : 2;
                break;
            }
            case 3:
                if (!digests_as(md5, data, fxref::md5(data))) fail("MD5");
                break;
        }
    });

    const standin::extension& ext = digest.host->ext;
    EXPECT_EQ(ext.counters.loads.load(), sha_digests.load());
    EXPECT_EQ(ext.counters.refused_loads.load(), 0);
    fxtest::expect_extension_clean(ext);
    EXPECT_TRUE(digest.host->messages().empty());
    EXPECT_EQ(hsum.host->ext.counters.loads.load(), 0);  // MD5 computes its own digest
}

}  // namespace
