// The storing rules, result_reserve and the missing-value test, on result
// buffers laid out as the host lays them out.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "frame/call.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "tests/support/indicators.hpp"
#include "tests/support/rule_tables.hpp"
#include "tests/support/support.hpp"

namespace {

using standin::result;

// The fixed seed makes a failure repeat with the same bytes.
std::vector<std::uint8_t> digest_bytes(std::size_t n) { return fxtest::pattern(n, 7); }

// --- result_reserve -----------------------------------------------------------

struct reserve_case {
    // reserved is what the block already holds before the call, and n is the number of bytes asked
    // for.
    std::int64_t capacity, reserved, n;
    std::int64_t grow_size;  // 0: grow must not be called
    std::int64_t reserved_after;
};

TEST(ResultReserve, GrowsInSteps_OfTheBlockCutToCapacity) {
    // The rows follow one calculation. Nothing happens if reserved already covers the smaller of n
    // and capacity; otherwise n is rounded up to a multiple of 1024 and cut to capacity. With
    // capacity 5000, reserved 1024 and n 1025, the block is one byte short and grows to 2048. With
    // capacity 100 and n 64, the step of 1024 is cut to 100. With capacity 0 nothing can be
    // needed, so there is no growth.
    const reserve_case cases[] = {
        {5000, 0, 64, 1024, 1024},     // rounded up to a step
        {100, 0, 64, 100, 100},        // the step is cut to the capacity
        {5000, 64, 64, 0, 64},         // already held: nothing happens
        {5000, 10, 2048, 2048, 2048},  // a multiple of the step stays as it is
        {5000, 1024, 1025, 2048, 2048},
        {20, 0, 64, 20, 20},  // n above capacity: capacity is enough
        {5000, 2000, 64, 0, 2000},
        {0, 0, 64, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "capacity " << c.capacity << " reserved " << c.reserved << " n " << c.n);
        result r(c.capacity, 0, true, c.reserved);
        // Read before the call, since a growth may move the block and the growth record is checked
        // against the old address.
        void* const before = r.buf().data;
        EXPECT_EQ(fx::result_reserve(*r.get(), c.n), fx::status_ok);
        EXPECT_EQ(r.buf().reserved, c.reserved_after);
        fxtest::expect_growth(r, before, c.grow_size);
        if (c.grow_size == 0) {
            EXPECT_EQ(r.buf().data, before);
        } else {
            EXPECT_NE(r.buf().data, nullptr);
        }
        // Holds for every row, grown or not: a caller may write n bytes, or capacity bytes if that
        // is less.
        EXPECT_GE(r.buf().reserved, std::min(c.capacity, c.n));
    }
}

TEST(ResultReserve, WithoutOpsTheWholeCapacityCounts) {
    // reserved starts at 0 here although the block has its full 200 bytes. With no way to grow,
    // the call must succeed by raising reserved to the capacity and leaving the block where it is.
    result r(200, 0, /*growable=*/false, 0);
    void* const before = r.buf().data;
    EXPECT_EQ(fx::result_reserve(*r.get(), 64), fx::status_ok);
    EXPECT_EQ(r.buf().reserved, 200);
    EXPECT_EQ(r.buf().data, before);
}

TEST(ResultReserve, FailedGrowthLeavesNullDataAndTheNewSize) {
    // The length of 7 is there to show that a failed growth does not touch it. reserved ends at
    // 1024, the size that was asked for, so after a failure it does not prove that any storage
    // exists; the status or the null data does.
    result r(5000, 7, true, 0);
    r.fail_grow = true;
    EXPECT_EQ(fx::result_reserve(*r.get(), 64), fx::status_grow_failed);
    EXPECT_EQ(r.buf().data, nullptr);
    EXPECT_EQ(r.buf().reserved, 1024);
    EXPECT_EQ(r.buf().length, 7);
}

// --- the storing rules (the tables the functions keep too) -------------------------

TEST(ResultPutPadded, KeepsTheBlankPaddingRule) {
    // The sizes of an MD5 and a SHA-256 digest. The table is built anew for each, as its rows
    // depend on the digest size.
    for (const std::int64_t d : {16, 32}) {
        const auto digest = digest_bytes(static_cast<std::size_t>(d));
        for (const auto& c : fxtest::padded_cases(d)) {
            SCOPED_TRACE(testing::Message()
                         << d << "-byte digest, capacity " << c.capacity << ": " << c.name);
            auto r = fxtest::padded_result(c);
            fx::result_put_padded(*r.get(), digest.data(), static_cast<std::uint64_t>(d));
            fxtest::expect_padded(c, r, digest);
        }
    }
}

TEST(ResultPutSized, KeepsTheSizedRule) {
    const auto bytes = digest_bytes(64);
    // Built from the range and not from a C string, so a zero byte among the 64 does not shorten
    // it.
    const std::string text(bytes.begin(), bytes.end());
    for (const auto& c : fxtest::sized_cases()) {
        SCOPED_TRACE(c.name);
        auto r = fxtest::sized_result(c);
        // Must be taken between building the result and the call, because expect_sized compares it
        // with the block a growth was given, or with the final one if there was none.
        const void* const before = r.buf().data;
        EXPECT_EQ(fx::result_put_sized(*r.get(), bytes.data(), 64), c.status);
        fxtest::expect_sized(c, r, before, text);
    }
}

// --- arguments ------------------------------------------------------------------------

// Only the top sixteen bits count.
static_assert(fx::is_missing(std::bit_cast<double>(0xFFFF000000000000)));
// These are all NaN patterns, and NaN compares unequal even to itself, so the test has to look at
// the bits and not at the value.
static_assert(fx::is_missing(std::bit_cast<double>(0xFFFFFFFFFFFFFFFF)));
static_assert(fx::is_missing(std::bit_cast<double>(0xFFFF123456789ABC)));
static_assert(fx::is_missing(std::bit_cast<double>(0xFFFF000000000001)));
static_assert(!fx::is_missing(std::bit_cast<double>(0xFFF8000000000000)));  // negative quiet NaN
static_assert(!fx::is_missing(std::bit_cast<double>(0x7FF8000000000000)));
// The nearest top half-word below 0xFFFF: a single differing bit is enough to make the argument
// present.
static_assert(!fx::is_missing(std::bit_cast<double>(0xFFFE000000000000)));
static_assert(!fx::is_missing(std::bit_cast<double>(std::uint64_t{0})));
static_assert(!fx::is_missing(0.0) && !fx::is_missing(-0.0) && !fx::is_missing(1.0) &&
              !fx::is_missing(-1.0) && !fx::is_missing(-1e308) && !fx::is_missing(1e-310));
// Negative infinity is 0xFFF0 in its top sixteen bits. It shares the sign and the whole exponent
// with a missing value, so checking those alone would take it for one.
static_assert(!fx::is_missing(std::numeric_limits<double>::infinity()) &&
              !fx::is_missing(-std::numeric_limits<double>::infinity()));

TEST(IndicatorValue, IntegerPartInsideTheRangeElseZero) {
    for (const auto& c : fxvectors::indicator_cases) {
        SCOPED_TRACE(c.name);
        const double x = fxtest::indicator_double(c);
        // For the null case the pointer itself is null and the 0 in x goes unused; in the others p
        // points to x, which lives until both calls are done.
        const double* p = c.how == fxvectors::indicator_case::kind::null_pointer ? nullptr : &x;
        // The second argument is the upper limit, so one input is tried against two ranges and may
        // give a different result in each.
        EXPECT_EQ(fx::indicator_value(p, 1.0), c.up_to_1);
        EXPECT_EQ(fx::indicator_value(p, 3.0), c.up_to_3);
    }
}

TEST(Count32, LowThirtyTwoBitsAsASignedCount) {
    // 0x100000003 loses its bit 32 and leaves 3, while 0x80000000 has bit 31 set and becomes
    // INT32_MIN. A large positive length can therefore come out as a negative count.
    const struct {
        std::int64_t length;
        std::int32_t want;
    } cases[] = {{0, 0},           {3, 3},  {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000, INT32_MIN},
                 {0x100000003, 3}, {-1, -1}};
    for (const auto& c : cases) {
        // The pointer is null because the count has to come from the length alone.
        const fx::char_arg arg{0, c.length, nullptr};
        EXPECT_EQ(fx::count32(arg), c.want) << c.length;
    }
}

}  // namespace
