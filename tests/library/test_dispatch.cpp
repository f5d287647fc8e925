// The dispatcher, past what the HostServices group checks of a deployed
// library (the sizes and flags of the two requests' blocks, and the
// out-of-memory report of each when the allocator fails): what requests 1
// and 2 hand over, and what an unknown request gives. That slot k holds the
// implementation of catalogue entry k, the KnownAnswers group shows: it
// calls each function through the slot of its name.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "blackbox/catalogues.hpp"
#include "tests/support/support.hpp"

namespace {

using blackbox::library_catalogue;

class Dispatch : public testing::TestWithParam<library_catalogue> {
protected:
    void SetUp() override {
        lib = std::make_unique<standin::library>(
            standin::library::load(std::string(GetParam().module)));
        info = h.bind(*lib);
        dispatch = info->desc->dispatch;
        h.clear_recordings();
    }
    std::unique_ptr<standin::library> lib;
    standin::host h;
    standin::recording_scope recording{h};
    const fx::image_info* info = nullptr;
    fx::module_dispatch_fn dispatch = nullptr;
};

TEST_P(Dispatch, CatalogueRecord) {
    const auto* record = static_cast<const fx::catalog_record*>(dispatch(1));
    ASSERT_NE(record, nullptr);
    const auto allocs = h.allocations();
    ASSERT_EQ(allocs.size(), 1u);
    // The flags as the host's interface states them, not as the frame does
    // (the HostServices group compares with the frame's constant).
    EXPECT_EQ(allocs[0].flags, 0x2006u);
    EXPECT_EQ(allocs[0].block, record);
    EXPECT_EQ(record->count, std::ssize(GetParam().functions));
    EXPECT_STREQ(record->entries->name, GetParam().functions.front().name);
    EXPECT_EQ(record->unwritten, standin::fresh_block_fill32) << "bytes 4 to 7 are not written";

    // Every request makes a record of its own over the same catalogue.
    const auto* second = static_cast<const fx::catalog_record*>(dispatch(1));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, record);
    EXPECT_EQ(second->entries, record->entries);
    EXPECT_TRUE(h.service_calls().empty());
}

TEST_P(Dispatch, ImplementationVector) {
    const auto n = static_cast<int>(GetParam().functions.size());
    auto* slots = static_cast<const fx::func_impl*>(dispatch(2));
    ASSERT_NE(slots, nullptr);
    const auto allocs = h.allocations();
    ASSERT_EQ(allocs.size(), 1u);
    EXPECT_EQ(allocs[0].flags, 0x2006u);
    EXPECT_EQ(allocs[0].block, slots);
    std::uint64_t slot0;
    std::memcpy(&slot0, slots, 8);
    EXPECT_EQ(slot0, standin::fresh_block_fill64) << "slot 0 is left as allocated";
    for (int k = 1; k <= n; ++k) {
        EXPECT_NE(slots[k], nullptr);
        for (int j = 1; j < k; ++j) EXPECT_NE(slots[j], slots[k]);
    }
}

TEST_P(Dispatch, UnknownRequestsGiveNullSilently) {
    for (std::int32_t request : {0, 3, -1, 4, INT_MAX, INT_MIN}) {
        EXPECT_EQ(dispatch(request), nullptr) << request;
    }
    fxtest::expect_no_host_services(h);
}

INSTANTIATE_TEST_SUITE_P(Libraries, Dispatch, testing::ValuesIn(blackbox::catalogues),
                         [](const auto& p) { return std::string(p.param.module); });

}  // namespace
