// The dispatcher: what requests 1 and 2 allocate and hand over, and what
// happens when the host allocator fails or the request is unknown.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "tests/support.hpp"

namespace {

struct library_catalogue {
    const char* name;
    int count;
    const char* first;
};

class Dispatch : public testing::TestWithParam<library_catalogue> {
protected:
    void SetUp() override {
        lib = std::make_unique<fxhost::library>(fxhost::library::load(GetParam().name));
        info = h.bind(*lib);
        dispatch = info->desc->dispatch;
        h.clear_recordings();
    }
    std::unique_ptr<fxhost::library> lib;
    fxhost::host h;
    const fx::image_info* info = nullptr;
    fx::module_dispatch_fn dispatch = nullptr;
};

TEST_P(Dispatch, CatalogueRecord) {
    const auto* record = static_cast<const fx::catalog_record*>(dispatch(1));
    ASSERT_NE(record, nullptr);
    const auto allocs = h.allocations();
    ASSERT_EQ(allocs.size(), 1u);
    EXPECT_EQ(allocs[0].size, 16u);
    EXPECT_EQ(allocs[0].flags, 0x2006u);
    EXPECT_EQ(allocs[0].block, record);
    EXPECT_EQ(record->count, GetParam().count);
    EXPECT_STREQ(record->entries->name, GetParam().first);
    EXPECT_EQ(record->unwritten, fxhost::fresh_block_fill32) << "bytes 4 to 7 are not written";

    // Every request makes a record of its own over the same catalogue.
    const auto* second = static_cast<const fx::catalog_record*>(dispatch(1));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, record);
    EXPECT_EQ(second->entries, record->entries);
    EXPECT_TRUE(h.service_calls().empty());
}

TEST_P(Dispatch, ImplementationVector) {
    const int n = GetParam().count;
    auto* slots = static_cast<const fx::func_impl*>(dispatch(2));
    ASSERT_NE(slots, nullptr);
    const auto allocs = h.allocations();
    ASSERT_EQ(allocs.size(), 1u);
    EXPECT_EQ(allocs[0].size, static_cast<std::uint64_t>(n * 8 + 8));
    EXPECT_EQ(allocs[0].flags, 0x2006u);
    std::uint64_t slot0;
    std::memcpy(&slot0, slots, 8);
    EXPECT_EQ(slot0, fxhost::fresh_block_fill64) << "slot 0 is left as allocated";
    for (int k = 1; k <= n; ++k) {
        EXPECT_NE(slots[k], nullptr);
        for (int j = 1; j < k; ++j) EXPECT_NE(slots[j], slots[k]);
    }
}

TEST_P(Dispatch, UnknownRequestsGiveNullSilently) {
    for (std::int32_t request : {0, 3, -1, 4, INT_MAX, INT_MIN}) {
        EXPECT_EQ(dispatch(request), nullptr) << request;
    }
    EXPECT_TRUE(h.allocations().empty());
    EXPECT_TRUE(h.service_calls().empty());
}

TEST_P(Dispatch, AllocatorFailureReportsOutOfMemory) {
    h.fail_allocations = true;
    h.clear_group_used();
    for (std::int32_t request : {1, 2}) {
        SCOPED_TRACE(request);
        h.clear_recordings();
        EXPECT_EQ(dispatch(request), nullptr);
        ASSERT_EQ(h.allocations().size(), 1u);
        const auto calls = h.service_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].group, 39);
        EXPECT_EQ(calls[0].slot, 4);
        EXPECT_EQ(calls[0].args[0], 1016);
        EXPECT_EQ(calls[0].args[1], 0);
        EXPECT_EQ(calls[0].hidden_group, 39u);
        EXPECT_EQ(calls[0].hidden_slot, 4u);
    }
    const auto flags = h.group_used();
    for (int g = 0; g < fx::service_groups; ++g) EXPECT_EQ(flags[g], g == 39 ? 1 : 0) << g;
}

const library_catalogue catalogues[] = {
    {"fxhsum", 1, "MD5"},
    {"fxdigest", 3, "SHA256"},
};
INSTANTIATE_TEST_SUITE_P(Libraries, Dispatch, testing::ValuesIn(catalogues),
                         [](const auto& p) { return std::string(p.param.name); });

// Slot k holds the implementation of catalogue entry k: each answers as its
// entry says (a binary digest, or 64 hexadecimal characters).
TEST(DispatchOrder, SlotsFollowTheCatalogue) {
    fxtest::bound digest("fxdigest");
    const struct {
        const char* name;
        std::size_t length;
        bool hex;
    } expected[] = {{"SHA256", 32, false}, {"SHA256HEX", 64, true}, {"SHA256HMACHEX", 64, true}};
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_STREQ(digest.mod.entry(k).name, expected[k - 1].name);
        fxhost::args a;
        a.text("abc");
        if (k == 3) a.text("key");
        fxhost::result r(100, 0);
        ASSERT_EQ(digest.mod.impl(k)(a.get(), r.get()), 0u);
        EXPECT_EQ(static_cast<std::size_t>(r.buf().length), expected[k - 1].length);
        const std::string text = r.text();
        const bool hex = std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        });
        EXPECT_EQ(hex, expected[k - 1].hex);
    }
}

}  // namespace
