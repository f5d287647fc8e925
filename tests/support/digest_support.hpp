// Helpers for the suites of the fxdigest functions: expected texts from the
// oracle, the faults the stand-in extension can be told to show, and checks
// that a failing call left its result, the extension and the host as they
// were.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/calls/arguments.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "reference/platform_digest.hpp"
#include "tests/support/support.hpp"

namespace fxtest {

inline std::span<const std::uint8_t> span_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The 64 uppercase digits "SHA256HEX" and "SHA256HMACHEX" give.
inline std::string sha256_hex(std::span<const std::uint8_t> data) {
    return upper_hex(fxref::sha256(data));
}
inline std::string sha256_hex(std::string_view s) { return sha256_hex(span_of(s)); }
inline std::string hmac_hex(std::span<const std::uint8_t> key,
                            std::span<const std::uint8_t> message) {
    return upper_hex(fxref::hmac_sha256(key, message));
}

// The fixture of the suites of the fxdigest functions: fxdigest bound to a
// host of its own, and calls of the one function a suite is about.
class digest_function : public ::testing::Test {
protected:
    explicit digest_function(const char* function) : function_(function) {}

    fx::status call(standin::args& a, standin::result& r) { return b.call(function_, a, r); }

    // The text of a successful call, into a plain result of capacity 64.
    std::string text_of(standin::args& a) {
        standin::result r(64, 0);
        EXPECT_EQ(call(a, r), fx::status_ok);
        EXPECT_EQ(r.buf().length, 64);
        return r.text();
    }

    standin::host& host() { return *b.host; }
    standin::extension& ext() { return b.host->ext; }

    bound b{"fxdigest"};

private:
    const char* function_;
};

// One way for the stand-in extension to fail a digest cycle.
struct ext_fault {
    std::string name;
    standin::ext_faults faults;
};

// Every fault of the catalogue, and failing statuses of either sign.
inline std::vector<ext_fault> every_ext_fault() {
    std::vector<ext_fault> out;
    for (const auto& f : standin::ext_fault_catalogue)
        out.push_back({std::string(f.what), f.faults});
    out.push_back({"update fails with -10", standin::ext_fault("update").with_status(0xFFFFFFF6)});
    out.push_back({"final fails with 7", standin::ext_fault("final").with_status(7)});
    return out;
}

// A result as the host handed it over, to show that a call left it alone.
class result_snapshot {
public:
    explicit result_snapshot(const standin::result& r)
        : buf_(r.buf()),
          bytes_(r.bytes(std::max<std::int64_t>(r.buf().capacity, 1))),
          grows_(r.grows().size()) {}

    void expect_unchanged(const standin::result& r) const {
        EXPECT_EQ(r.buf().capacity, buf_.capacity);
        EXPECT_EQ(r.buf().length, buf_.length);
        EXPECT_EQ(r.buf().data, buf_.data);
        EXPECT_EQ(r.buf().ops, buf_.ops);
        EXPECT_EQ(r.buf().reserved, buf_.reserved);
        EXPECT_EQ(r.grows().size(), grows_) << "the result was grown";
        EXPECT_EQ(r.bytes(std::max<std::int64_t>(buf_.capacity, 1)), bytes_)
            << "bytes of the result were written";
        EXPECT_EQ(r.stray_op_calls(), 0);
    }

private:
    fx::result_buf buf_;
    std::vector<std::uint8_t> bytes_;
    std::size_t grows_;
};

// Everything the extension handed out was given back, and every call into
// it was well formed.
inline void expect_extension_clean(const standin::extension& ext) {
    EXPECT_EQ(ext.counters.loads.load(), ext.counters.releases.load()) << "providers not released";
    EXPECT_EQ(ext.counters.creates.load(), ext.counters.destroys.load()) << "objects not destroyed";
    EXPECT_EQ(ext.counters.bad_loads.load(), 0);
    EXPECT_EQ(ext.counters.bad_calls.load(), 0);
}

// Load calls of any outcome.
inline int load_calls(const standin::extension& ext) {
    return ext.counters.loads.load() + ext.counters.refused_loads.load();
}

// One call of `function` that must fail silently with `status`: the result
// is left as the host handed it over, the extension was loaded `loads` times
// (and all it handed out given back), and the host was asked for nothing.
inline void expect_silent_failure(const bound& b, std::string_view function, standin::args& a,
                                  fx::status status, int loads = 0) {
    b.host->clear_recordings();
    b.host->clear_group_used();
    const int loads_before = load_calls(b.host->ext);
    standin::result r(64, 0);
    const result_snapshot before(r);
    EXPECT_EQ(b.call(function, a, r), status);
    before.expect_unchanged(r);
    EXPECT_EQ(load_calls(b.host->ext) - loads_before, loads);
    expect_extension_clean(b.host->ext);
    expect_no_host_services(*b.host);
}

// The bytes from..to of a result's block still hold the fill the host put
// there (the block may be shorter than `to` after a growth).
inline void expect_fill(const standin::result& r, std::int64_t from, std::int64_t to,
                        std::uint8_t fill = standin::result_fill) {
    const auto b = r.bytes(to);
    for (std::size_t i = static_cast<std::size_t>(from); i < b.size(); ++i)
        ASSERT_EQ(b[i], fill) << "byte " << i << " was written";
}

}  // namespace fxtest
