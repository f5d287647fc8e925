// The rules that several functions keep, run from the shared tables against
// each of them: the blank-padding rule ("MD5", "SHA256"), the sized rule with
// its growth ("SHA256HEX", "SHA256HMACHEX") and how each counts a length.
// Expected digests come from the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/calls/arguments.hpp"
#include "host/calls/conversions.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "reference/platform_digest.hpp"
#include "tests/support/digest_support.hpp"
#include "tests/support/rule_tables.hpp"
#include "tests/support/support.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

template <std::size_t N>
bytes vec(const std::array<std::uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

// The first n characters of a length case's argument.
std::string taken(std::int64_t n) {
    return std::string(fxtest::length_case_text.substr(0, static_cast<std::size_t>(n)));
}

// --- the blank-padding rule ----------------------------------------------------

struct padded_function {
    const char* library;
    const char* function;
    std::int64_t digest_size;
    bytes (*oracle)(std::span<const std::uint8_t>);
    friend void PrintTo(const padded_function& f, std::ostream* os) { *os << f.function; }
};

class PaddedRule : public testing::TestWithParam<padded_function> {};

TEST_P(PaddedRule, StoresTheDigestUnderIt) {
    const auto& f = GetParam();
    fxtest::bound b(f.library);
    const bytes text = fxtest::bytes_of("The storing rule");
    const bytes digest = f.oracle(text);
    ASSERT_EQ(static_cast<std::int64_t>(digest.size()), f.digest_size);
    for (const auto& c : fxtest::padded_cases(f.digest_size)) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ": " << c.name);
        standin::args a;
        a.bytes(text);
        auto r = fxtest::padded_result(c);
        b.host->clear_recordings();
        b.host->clear_group_used();
        ASSERT_EQ(b.call(f.function, a, r), fx::status_ok);
        fxtest::expect_padded(c, r, digest);
        fxtest::expect_no_host_services(*b.host);
    }
    fxtest::expect_extension_clean(b.host->ext);
}

const padded_function padded_functions[] = {
    {"fxhsum", "MD5", 16, [](std::span<const std::uint8_t> d) { return vec(fxref::md5(d)); }},
    {"fxdigest", "SHA256", 32,
     [](std::span<const std::uint8_t> d) { return vec(fxref::sha256(d)); }},
};
INSTANTIATE_TEST_SUITE_P(Functions, PaddedRule, testing::ValuesIn(padded_functions),
                         [](const auto& test) { return std::string(test.param.function); });

// --- the sized rule ------------------------------------------------------------------

struct sized_function {
    const char* function;
    void (*add_args)(standin::args&);
    std::string (*oracle)();
    int loads;  // digest cycles of one call
    friend void PrintTo(const sized_function& f, std::ostream* os) { *os << f.function; }
};

class SizedRule : public testing::TestWithParam<sized_function> {};

TEST_P(SizedRule, StoresTheTextUnderIt) {
    const auto& f = GetParam();
    fxtest::bound b("fxdigest");
    const std::string text = f.oracle();
    for (const auto& c : fxtest::sized_cases()) {
        SCOPED_TRACE(c.name);
        standin::args a;
        f.add_args(a);
        auto r = fxtest::sized_result(c);
        const void* const before = r.buf().data;
        b.host->clear_recordings();
        b.host->clear_group_used();
        const int loads_before = fxtest::load_calls(b.host->ext);
        EXPECT_EQ(b.call(f.function, a, r), c.status);
        fxtest::expect_sized(c, r, before, text);
        // A failed growth comes after the digests, which were all given back;
        // it is silent.
        EXPECT_EQ(fxtest::load_calls(b.host->ext) - loads_before, f.loads);
        fxtest::expect_extension_clean(b.host->ext);
        fxtest::expect_no_host_services(*b.host);
    }
}

// A host's grow need not copy the old bytes nor keep the old block: the
// function has stored nothing when it asks, and never touches the old block
// again. This grow hands out a fresh block of other bytes and, as a host that
// frees the old block would, poisons the old one; the text must then be whole
// in the new block and the old one must stay as grow left it.
struct moving_ops {
    fx::buf_ops ops{};
    std::vector<std::uint8_t> old_block = std::vector<std::uint8_t>(64, 0x11);
    std::vector<std::uint8_t> new_block;
    int calls = 0;
};

void* grow_to_fresh_block(fx::buf_ops* self, void* data, std::int64_t size, std::uint32_t) {
    auto* m = reinterpret_cast<moving_ops*>(self);
    ++m->calls;
    if (data != m->old_block.data() || size <= 0) return nullptr;
    std::fill(m->old_block.begin(), m->old_block.end(), std::uint8_t{0xDD});
    m->new_block.assign(static_cast<std::size_t>(size), 0xEE);
    return m->new_block.data();
}

TEST_P(SizedRule, GrowNeedNotKeepTheOldBlock) {
    const auto& f = GetParam();
    fxtest::bound b("fxdigest");
    moving_ops m;
    m.ops.grow = &grow_to_fresh_block;
    fx::result_buf r{
        .capacity = 5000, .length = 0, .data = m.old_block.data(), .ops = &m.ops, .reserved = 0};
    standin::args a;
    f.add_args(a);
    ASSERT_EQ(b.fn(f.function)(a.get(), &r), fx::status_ok);
    EXPECT_EQ(m.calls, 1);
    ASSERT_EQ(r.data, m.new_block.data());
    EXPECT_EQ(r.length, 64);
    EXPECT_EQ(r.reserved, 1024);
    const std::string text = f.oracle();
    EXPECT_EQ(std::string(m.new_block.begin(), m.new_block.begin() + 64), text);
    EXPECT_TRUE(std::all_of(m.new_block.begin() + 64, m.new_block.end(),
                            [](std::uint8_t c) { return c == 0xEE; }));
    EXPECT_TRUE(std::all_of(m.old_block.begin(), m.old_block.end(), [](std::uint8_t c) {
        return c == 0xDD;
    })) << "the old block was written after grow";
}

const sized_function sized_functions[] = {
    {"SHA256HEX", [](standin::args& a) { a.text("store me"); },
     [] { return fxtest::sha256_hex("store me"); }, 1},
    {"SHA256HMACHEX", [](standin::args& a) { a.text("k").text("m"); },
     [] { return fxtest::hmac_hex(fxtest::bytes_of("k"), fxtest::bytes_of("m")); }, 2},
};
INSTANTIATE_TEST_SUITE_P(Functions, SizedRule, testing::ValuesIn(sized_functions),
                         [](const auto& test) { return std::string(test.param.function); });

// --- lengths ---------------------------------------------------------------------------

// Each argument's data is a block of exactly its six characters, which the
// address sanitizer guards: a read past the count a function should take is
// caught there.
class Lengths : public testing::Test {
protected:
    const bytes data = fxtest::bytes_of(fxtest::length_case_text);
    fxtest::bound digest{"fxdigest"};
};

// "MD5" takes the low 32 bits of a length as an unsigned count. A length
// whose low word is 2^31 or more stands for an argument of 2 GiB or more,
// which "MD5" would read in full: those cases are not for it.
TEST_F(Lengths, Md5TakesTheLowWord) {
    fxtest::bound hsum("fxhsum");
    for (const auto& c : fxtest::length_cases()) {
        if (c.count < 0) continue;
        SCOPED_TRACE(c.name);
        standin::args a;
        a.raw_char(c.length, data.data());
        standin::result r(16, 0);
        EXPECT_EQ(hsum.call("MD5", a, r), fx::status_ok);
        EXPECT_EQ(r.bytes(), vec(fxref::md5(fxtest::bytes_of(taken(c.count)))));
    }
}

// "SHA256" hands the extension all 64 bits. The update fails, so the
// extension reads none of the bytes; it still records the count it was given.
TEST_F(Lengths, Sha256PassesAll64Bits) {
    digest.host->ext.faults = standin::ext_fault("update");
    for (const auto& c : fxtest::length_cases()) {
        SCOPED_TRACE(c.name);
        standin::args a;
        a.raw_char(c.length, data.data());
        standin::result r(32, 0);
        EXPECT_EQ(digest.call("SHA256", a, r), fx::status_digest_failed);
        EXPECT_EQ(digest.host->ext.counters.last_update_count.load(),
                  static_cast<std::uint64_t>(c.length));
    }
    fxtest::expect_extension_clean(digest.host->ext);
}

// The HEX functions count in 32 bits; a negative count is refused before
// anything is loaded and before any byte is read.
TEST_F(Lengths, Sha256HexCountsInThirtyTwoBits) {
    for (const auto& c : fxtest::length_cases()) {
        for (const bool hex : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (hex ? ", hex input" : ""));
            standin::args a;
            a.raw_char(c.length, data.data());
            if (hex) a.number(1.0);
            if (c.count < 0) {
                fxtest::expect_silent_failure(digest, "SHA256HEX", a, fx::status_invalid_input);
                continue;
            }
            const std::string read = taken(c.count);
            standin::result r(64, 0);
            EXPECT_EQ(digest.call("SHA256HEX", a, r), fx::status_ok);
            EXPECT_EQ(r.text(),
                      fxtest::sha256_hex(hex ? standin::from_hex(read) : fxtest::bytes_of(read)));
            if (!hex) {
                EXPECT_EQ(digest.host->ext.counters.last_update_count.load(), read.size());
            }
        }
    }
}

TEST_F(Lengths, HmacCountsKeyAndMessageInThirtyTwoBits) {
    // Against the message, a key that is digested first unless the call is
    // refused before it.
    const std::string long_key(130, 'a');
    for (const auto& c : fxtest::length_cases()) {
        for (const bool on_key : {true, false}) {
            for (const bool hex : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (on_key ? ", key" : ", message") +
                             (hex ? ", hex input" : ""));
                standin::args a;
                if (on_key) {
                    a.raw_char(c.length, data.data()).text("00");
                } else {
                    a.text(long_key).raw_char(c.length, data.data());
                }
                a.number(hex ? 3.0 : 0.0);
                if (c.count < 0) {
                    fxtest::expect_silent_failure(digest, "SHA256HMACHEX", a,
                                                  fx::status_invalid_input);
                    continue;
                }
                auto as_read = [&](std::string_view s) {
                    return hex ? standin::from_hex(s) : fxtest::bytes_of(s);
                };
                const std::string read = taken(c.count);
                const bytes key = as_read(on_key ? read : long_key);
                const bytes message = as_read(on_key ? "00" : read);
                standin::result r(64, 0);
                EXPECT_EQ(digest.call("SHA256HMACHEX", a, r), fx::status_ok);
                EXPECT_EQ(r.text(), fxtest::hmac_hex(key, message));
            }
        }
    }
    // Both lengths at once, with high words of their own.
    const bytes key = {'k', 'e', 'y'};
    const bytes message = {'m', 's', 'g'};
    standin::args a;
    a.raw_char(0x1'0000'0003LL, key.data()).raw_char(0x2'0000'0003LL, message.data());
    standin::result r(64, 0);
    EXPECT_EQ(digest.call("SHA256HMACHEX", a, r), fx::status_ok);
    EXPECT_EQ(r.text(), fxtest::hmac_hex(key, message));
}

}  // namespace
