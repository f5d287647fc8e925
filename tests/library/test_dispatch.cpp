// The dispatcher: what requests 1 and 2 allocate and hand over, and what
// happens when the host allocator fails or the request is unknown.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "blackbox/limits.hpp"
#include "reference/platform_digest.hpp"
#include "tests/support/digest_support.hpp"
#include "tests/support/support.hpp"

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
    fxhost::recording_scope recording{h};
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
    fxtest::expect_no_host_services(h);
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
        fxtest::expect_service_call(calls[0], 39, 4,
                                    {fxlimits::out_of_memory_code, fxlimits::out_of_memory_detail});
    }
    fxtest::expect_only_group_used(h, 39);
}

const library_catalogue catalogues[] = {
    {"fxhsum", 1, "MD5"},
    {"fxdigest", 3, "SHA256"},
};
INSTANTIATE_TEST_SUITE_P(Libraries, Dispatch, testing::ValuesIn(catalogues),
                         [](const auto& p) { return std::string(p.param.name); });

// Slot k holds the implementation of catalogue entry k: each answers with
// its own digest of the same text.
TEST(DispatchOrder, SlotsFollowTheCatalogue) {
    fxtest::bound digest("fxdigest");
    const auto abc = fxtest::bytes_of("abc");
    const auto binary = fxref::sha256(abc);
    const struct {
        const char* name;
        std::string result;
    } expected[] = {
        {"SHA256", std::string(binary.begin(), binary.end())},
        {"SHA256HEX", fxtest::sha256_hex(abc)},
        {"SHA256HMACHEX", fxtest::hmac_hex(fxtest::bytes_of("key"), abc)},
    };
    ASSERT_EQ(digest.mod.count(), 3);
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_STREQ(digest.mod.entry(k).name, expected[k - 1].name);
        fxhost::args a;
        // The HMAC takes the key first.
        if (k == 3) a.text("key");
        a.text("abc");
        fxhost::result r(100, 0);
        ASSERT_EQ(digest.mod.impl(k)(a.get(), r.get()), fx::status_ok);
        EXPECT_EQ(r.text(), expected[k - 1].result);
    }
}

}  // namespace
