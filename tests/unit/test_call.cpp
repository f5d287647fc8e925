// The storing rules, result_reserve and the missing-value test, on result
// buffers laid out as the host lays them out.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "frame/call.hpp"
#include "host/host.hpp"
#include "tests/support.hpp"

namespace {

using fxhost::result;

std::vector<std::uint8_t> digest_bytes(std::size_t n) { return fxtest::pattern(n, 7); }

// --- result_reserve -----------------------------------------------------------

struct reserve_case {
    std::int64_t capacity, reserved, n;
    std::int64_t grow_size;  // 0: grow must not be called
    std::int64_t reserved_after;
};

TEST(ResultReserve, GrowsInSteps_OfTheBlockCutToCapacity) {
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
        void* const before = r.buf().data;
        EXPECT_EQ(fx::result_reserve(*r.get(), c.n), fx::status_ok);
        EXPECT_EQ(r.buf().reserved, c.reserved_after);
        if (c.grow_size == 0) {
            EXPECT_TRUE(r.grows().empty());
            EXPECT_EQ(r.buf().data, before);
        } else {
            ASSERT_EQ(r.grows().size(), 1u);
            EXPECT_EQ(r.grows()[0].data, before);
            EXPECT_EQ(r.grows()[0].size, c.grow_size);
            EXPECT_EQ(r.grows()[0].flags, fx::grow_flags);
            EXPECT_NE(r.buf().data, nullptr);
        }
        EXPECT_GE(r.buf().reserved, std::min(c.capacity, c.n));
    }
}

TEST(ResultReserve, WithoutOpsTheWholeCapacityCounts) {
    result r(200, 0, /*growable=*/false, 0);
    void* const before = r.buf().data;
    EXPECT_EQ(fx::result_reserve(*r.get(), 64), fx::status_ok);
    EXPECT_EQ(r.buf().reserved, 200);
    EXPECT_EQ(r.buf().data, before);
}

TEST(ResultReserve, FailedGrowthLeavesNullDataAndTheNewSize) {
    result r(5000, 7, true, 0);
    r.fail_grow = true;
    EXPECT_EQ(fx::result_reserve(*r.get(), 64), fx::status_grow_failed);
    EXPECT_EQ(r.buf().data, nullptr);
    EXPECT_EQ(r.buf().reserved, 1024);
    EXPECT_EQ(r.buf().length, 7);
}

// --- the blank-padding rule ---------------------------------------------------

struct padded_case {
    std::int64_t capacity, length;
    std::size_t size;
    std::int64_t length_after;
    std::size_t copied, blanks;
};

TEST(ResultPutPadded, FixedLengthResultsArePaddedOthersTakeTheLength) {
    const padded_case cases[] = {
        {40, 40, 32, 40, 32, 8},  // fixed: digest then blanks
        {40, 0, 32, 32, 32, 0},   // not fixed: length becomes the digest's
        {10, 3, 32, 10, 10, 0},   // cut to capacity
        {10, 10, 32, 10, 10, 0},  // fixed and full: no blanks
        {16, 16, 16, 16, 16, 0}, {20, 20, 16, 20, 16, 4}, {20, 0, 16, 16, 16, 0},
        {20, 5, 16, 16, 16, 0},  {8, 3, 16, 8, 8, 0},     {0, 0, 16, 0, 0, 0},
        {0, 9, 16, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "capacity " << c.capacity << " length " << c.length << " size " << c.size);
        const auto bytes = digest_bytes(c.size);
        result r(c.capacity, c.length, false, 0, 0xEE);
        fx::result_put_padded(*r.get(), bytes.data(), c.size);
        EXPECT_EQ(r.buf().length, c.length_after);
        const auto held = r.bytes(std::max<std::int64_t>(c.capacity, 0));
        for (std::size_t i = 0; i < held.size(); ++i) {
            const std::uint8_t want = i < c.copied              ? bytes[i]
                                      : i < c.copied + c.blanks ? ' '
                                                                : 0xEE;
            ASSERT_EQ(held[i], want) << "byte " << i;
        }
        EXPECT_TRUE(r.grows().empty());
    }
}

// --- the sized rule ---------------------------------------------------------------

TEST(ResultPutSized, LengthIsWhatWasStoredAndNothingIsPadded) {
    struct sized_case {
        std::int64_t capacity, length;
        std::int64_t length_after;
    } cases[] = {
        {20, 0, 20}, {20, 20, 20}, {200, 0, 64}, {200, 200, 64}, {64, 64, 64}, {0, 0, 0},
    };
    const auto text = digest_bytes(64);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " length " << c.length);
        result r(c.capacity, c.length, false, 0, 0xEE);
        EXPECT_EQ(fx::result_put_sized(*r.get(), text.data(), 64), fx::status_ok);
        EXPECT_EQ(r.buf().length, c.length_after);
        const auto held = r.bytes(c.capacity);
        for (std::int64_t i = 0; i < c.capacity; ++i)
            ASSERT_EQ(held[i], i < c.length_after ? text[i] : 0xEE) << "byte " << i;
    }
}

TEST(ResultPutSized, GrowsFirstAndWritesNothingWhenGrowthFails) {
    const auto text = digest_bytes(64);
    result grown(5000, 0, true, 0);
    EXPECT_EQ(fx::result_put_sized(*grown.get(), text.data(), 64), fx::status_ok);
    ASSERT_EQ(grown.grows().size(), 1u);
    EXPECT_EQ(grown.grows()[0].size, 1024);
    EXPECT_EQ(grown.bytes(), text);

    result failing(5000, 3, true, 0);
    failing.fail_grow = true;
    EXPECT_EQ(fx::result_put_sized(*failing.get(), text.data(), 64), fx::status_grow_failed);
    EXPECT_EQ(failing.buf().length, 3);
    EXPECT_EQ(failing.buf().data, nullptr);
}

// --- arguments ------------------------------------------------------------------------

TEST(IsMissing, OnlyTheTopSixteenBitsCount) {
    const std::uint64_t missing[] = {0xFFFF000000000000, 0xFFFFFFFFFFFFFFFF, 0xFFFF123456789ABC,
                                     0xFFFF000000000001};
    for (auto bits : missing) EXPECT_TRUE(fx::is_missing(std::bit_cast<double>(bits))) << bits;
    const std::uint64_t present[] = {0xFFF8000000000000,  // a negative quiet NaN
                                     0x7FF8000000000000, 0xFFFE000000000000,
                                     std::bit_cast<std::uint64_t>(-1.0), 0};
    for (auto bits : present) EXPECT_FALSE(fx::is_missing(std::bit_cast<double>(bits))) << bits;
    for (double x : {0.0, -0.0, 1.0, -1e308, 1e-310, std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(fx::is_missing(x)) << x;
}

TEST(IndicatorValue, IntegerPartInsideTheRangeElseZero) {
    const struct {
        double x;
        double upper;
        std::uint32_t want;
    } cases[] = {
        {1.0, 1.0, 1},
        {0.999, 1.0, 0},
        {0.5, 1.0, 0},
        {1.5, 1.0, 0},
        {-1.0, 1.0, 0},
        {3.0, 3.0, 3},
        {1.9, 3.0, 1},
        {3.5, 3.0, 0},
        {-0.5, 3.0, 0},
        {-0.0, 3.0, 0},
        {std::nan(""), 3.0, 0},
        {std::numeric_limits<double>::infinity(), 3.0, 0},
        {std::bit_cast<double>(fxhost::missing_value_bits), 3.0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(fx::indicator_value(&c.x, c.upper), c.want) << c.x;
    EXPECT_EQ(fx::indicator_value(nullptr, 3.0), 0u);
}

TEST(Count32, LowThirtyTwoBitsAsASignedCount) {
    const struct {
        std::int64_t length;
        std::int32_t want;
    } cases[] = {{0, 0},           {3, 3},  {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000, INT32_MIN},
                 {0x100000003, 3}, {-1, -1}};
    for (const auto& c : cases) {
        const fx::char_arg arg{0, c.length, nullptr};
        EXPECT_EQ(fx::count32(arg), c.want) << c.length;
    }
}

}  // namespace
