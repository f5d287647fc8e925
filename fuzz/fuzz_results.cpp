// The storing rules on arbitrary result descriptors with a capacity below
// 2^31, negative ones included (which hold nothing): whatever capacity,
// length and reserved hold, the rules write only inside the block the host
// says it handed over, and leave length as the rules say.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/call.hpp"

namespace {

struct reader {
    const std::uint8_t* p;
    std::size_t n;
    template <class T>
    T take() {
        T v{};
        const std::size_t k = n < sizeof v ? n : sizeof v;
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

struct grow_ops {
    fx::buf_ops ops;
    std::vector<std::uint8_t>* block;
    bool fail;
};

void* grow(fx::buf_ops* self, void* data, std::int64_t size, std::uint32_t flags) {
    auto* g = reinterpret_cast<grow_ops*>(self);
    if (flags != fx::grow_flags || size < 0 || data != g->block->data()) std::abort();
    if (g->fail) return nullptr;
    g->block->resize(static_cast<std::size_t>(size) + 1);  // never empty, so data stays non-null
    g->block->resize(static_cast<std::size_t>(size));
    return g->block->data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reader in{data, size};
    const auto flags = in.take<std::uint8_t>();
    const std::int64_t magnitude = in.take<std::uint16_t>() % 5000;
    // Negative: from -1 down to the most negative 64-bit number.
    const std::int64_t capacity =
        (flags & 16) ? -1 - static_cast<std::int64_t>(in.take<std::uint64_t>() >> 1) : magnitude;
    const bool growable = flags & 2;
    const std::int64_t length = (flags & 1) ? capacity : in.take<std::int16_t>();
    const bool fixed = length == capacity;  // however it came about
    const std::int64_t reserved =
        growable && capacity >= 0 ? in.take<std::uint16_t>() % (capacity + 1) : 0;
    const std::size_t n = in.take<std::uint8_t>() % 100;
    std::uint8_t bytes[100];
    std::memset(bytes, 0x5A, sizeof bytes);

    // The host's block: the whole capacity when it cannot grow or the result
    // has a fixed length, else what is reserved.
    const bool padded = flags & 4;
    std::int64_t held = (!growable || fixed) ? capacity : reserved;
    if (padded && !fixed) held = capacity < static_cast<std::int64_t>(n) ? capacity : n;
    if (held < 0) held = 0;
    // Never empty, so that data is a real block; a block that holds nothing
    // keeps its one byte as it was.
    constexpr std::uint8_t untouched = 0xEE;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(held > 0 ? held : 1), untouched);
    grow_ops ops{{}, &block, (flags & 8) != 0};
    ops.ops.grow = &grow;

    fx::result_buf r{capacity, length, block.data(), growable ? &ops.ops : nullptr, reserved};
    const std::int64_t smaller = capacity < static_cast<std::int64_t>(n) ? capacity : n;
    const std::int64_t stored = smaller > 0 ? smaller : 0;
    if (padded) {
        fx::result_put_padded(r, bytes, n);
        if (r.length != (fixed ? capacity : stored)) std::abort();
        if (held == 0 && block[0] != untouched) std::abort();
    } else {
        const fx::status s = fx::result_put_sized(r, bytes, static_cast<std::int64_t>(n));
        if (s == fx::status_ok) {
            if (r.length != stored || r.reserved < smaller) std::abort();
            if (std::memcmp(r.data, bytes, static_cast<std::size_t>(stored)) != 0) std::abort();
        } else if (s != fx::status_grow_failed || r.data != nullptr || r.length != length) {
            std::abort();
        }
    }
    return 0;
}
