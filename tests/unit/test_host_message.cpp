// How the stand-in host shows a library's message to a person: the "%1z"
// prefix dropped and the first %d filled with the value, when there is one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/context/host.hpp"

namespace {

TEST(HostMessage, TextAsAPersonReadsIt) {
    struct text_case {
        const char* format;
        bool has_value;
        std::int64_t value;
        const char* text;
    };
    const text_case cases[] = {
        {"%1zSHA256 not available. QEL/SECURE not installed?", false, 0,
         "SHA256 not available. QEL/SECURE not installed?"},
        {"%1zDigest update failed: %d", true, -10, "Digest update failed: -10"},
        {"%1zDigest update failed: %d", true, INT32_MIN, "Digest update failed: -2147483648"},
        {"%1zDigest finalization failed: %d", true, INT32_MAX,
         "Digest finalization failed: 2147483647"},
        // Without a value %d stays as it is; only the first is filled; the
        // prefix is dropped only at the start.
        {"%1zDigest update failed: %d", false, 5, "Digest update failed: %d"},
        {"%d and %d", true, 1, "1 and %d"},
        {"no prefix %1z", false, 0, "no prefix %1z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        standin::message m;
        m.format = c.format;
        m.has_value = c.has_value;
        m.value = c.value;
        EXPECT_EQ(m.text(), c.text);
    }
}

}  // namespace
