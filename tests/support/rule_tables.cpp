/*
 * Turns a row of a rule table into a result buffer, and afterwards checks that buffer against what
 * the row predicts. Each rule has a builder and a checker, and the call under test belongs between
 * the two. Blocks start out filled with a known byte, so the checkers can tell a byte that was
 * stored from one that was left alone. For the sized rule the caller must note the data pointer
 * before the call, because a growth may replace it.
 */
#include "tests/support/rule_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "tests/support/digest_support.hpp"

namespace fxtest {

namespace {
constexpr std::uint8_t fill = standin::result_fill;
}

standin::result padded_result(const padded_case& c) {
    return standin::result(c.capacity, c.length, true, 0, fill);
}

void expect_padded(const padded_case& c, const standin::result& r,
                   std::span<const std::uint8_t> digest) {
    EXPECT_EQ(r.buf().length, c.length_after);
    const auto held = r.bytes(std::max<std::int64_t>(c.capacity, 1));  // a block has 1 at least
    for (std::size_t i = 0; i < held.size(); ++i) {
        const auto at = static_cast<std::int64_t>(i);
        // With stored 16 and blanks 4, bytes 0 to 15 must be the digest, 16 to 19 blanks, and from
        // 20 on the fill.
        const std::uint8_t want = at < c.stored ? digest[i] : at < c.stored + c.blanks ? ' ' : fill;
        ASSERT_EQ(held[i], want) << "byte " << i;
    }
    EXPECT_TRUE(r.grows().empty());
    EXPECT_EQ(r.stray_op_calls(), 0);
    EXPECT_EQ(r.buf().reserved, 0);
}

standin::result sized_result(const sized_case& c) {
    standin::result r(c.capacity, c.length, c.growable, c.reserved, fill);
    r.fail_grow = c.fail_grow;
    return r;
}

void expect_sized(const sized_case& c, const standin::result& r, const void* data_before,
                  std::string_view text) {
    EXPECT_EQ(r.buf().length, c.length_after);
    EXPECT_EQ(r.buf().reserved, c.reserved_after);
    if (c.status == fx::status_ok) {
        ASSERT_NE(r.buf().data, nullptr);
        // A row may keep less than the whole text, so only the first length_after characters are
        // compared.
        EXPECT_EQ(r.text(), text.substr(0, static_cast<std::size_t>(c.length_after)));
        expect_fill(r, c.length_after, c.capacity, fill);  // nothing after the text
    } else {
        EXPECT_EQ(r.buf().data, nullptr);
    }
    expect_growth(r, data_before, c.grow_to);
    if (c.grow_to == 0 && c.status == fx::status_ok) {
        EXPECT_EQ(r.buf().data, data_before);
    }
    EXPECT_EQ(r.stray_op_calls(), 0);
}

void expect_growth(const standin::result& r, const void* data_before, std::int64_t grow_size) {
    if (grow_size == 0) {
        EXPECT_TRUE(r.grows().empty());
        return;
    }
    ASSERT_EQ(r.grows().size(), 1u);
    EXPECT_EQ(r.grows()[0].data, data_before);
    EXPECT_EQ(r.grows()[0].size, grow_size);
    EXPECT_EQ(r.grows()[0].flags, fx::grow_flags);
}

}  // namespace fxtest
