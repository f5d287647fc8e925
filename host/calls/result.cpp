// The result record of one call, and the growth a library may ask of it.

#include "host/calls/result.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace standin {

result::result(std::int64_t capacity, std::int64_t length, bool growable, std::int64_t reserved,
               std::uint8_t fill)
    : fill_(fill) {
    // The first block holds all the host promises: capacity bytes (so a
    // fixed-length result can be padded in place) or reserved, if larger.
    const std::int64_t size = std::max<std::int64_t>({capacity, reserved, 1});
    // At least one byte is allocated even for a zero or negative capacity, so data is a real
    // address: capacity -1 with reserved 0 gives a block of 1.
    auto& block = blocks_.emplace_back(static_cast<std::size_t>(size), fill);
    buf_.capacity = capacity;
    buf_.length = length;
    buf_.data = block.data();
    buf_.reserved = reserved;
    buf_.ops = growable ? &ops_.ops : nullptr;
    adopt_ops();
}

result::result(result&& other) noexcept
    : buf_(other.buf_),
      blocks_(std::move(other.blocks_)),
      grows_(std::move(other.grows_)),
      fill_(other.fill_),
      stray_ops_(other.stray_ops_) {
    fail_grow = other.fail_grow;
    // buf_.data is carried over unchanged, which relies on the moved blocks keeping their bytes at
    // the same address. The ops pointer cannot be: it must lead to this object's ops_, whose owner
    // adopt_ops sets to this.
    buf_.ops = other.buf_.ops ? &ops_.ops : nullptr;
    adopt_ops();
    other.buf_ = {};
}

result& result::operator=(result&& other) noexcept {
    if (this != &other) {
        buf_ = other.buf_;
        blocks_ = std::move(other.blocks_);
        grows_ = std::move(other.grows_);
        fill_ = other.fill_;
        stray_ops_ = other.stray_ops_;
        fail_grow = other.fail_grow;
        buf_.ops = other.buf_.ops ? &ops_.ops : nullptr;
        adopt_ops();
        other.buf_ = {};
    }
    return *this;
}

void result::adopt_ops() {
    static_assert(std::is_standard_layout_v<ops_with_owner>);
    // grow_entry and stray_entry get only a buf_ops pointer and cast it to ops_with_owner to find
    // the owner, which works only while ops is the first member.
    static_assert(offsetof(ops_with_owner, ops) == 0);
    for (auto& entry : ops_.ops.other) entry = reinterpret_cast<fx::host_routine>(&stray_entry);
    ops_.ops.grow = &grow_entry;
    ops_.owner = this;
}

void* result::grow_entry(fx::buf_ops* self, void* data, std::int64_t size, std::uint32_t flags) {
    static_assert(std::is_same_v<decltype(&result::grow_entry), fx::grow_fn>);
    if (!self) return nullptr;
    try {
        return reinterpret_cast<ops_with_owner*>(self)->owner->grow(data, size, flags);
    } catch (...) {
        return nullptr;  // nothing may unwind through the library
    }
}

void result::stray_entry(fx::buf_ops* self) {
    if (self) ++reinterpret_cast<ops_with_owner*>(self)->owner->stray_ops_;
}

std::size_t result::block_size(const void* data) const {
    if (!data) return 0;
    // Only the start address of a block matches; a pointer into its middle counts as unknown and
    // gives 0.
    for (const auto& b : blocks_)
        if (b.data() == data) return b.size();
    return 0;
}

void* result::grow(void* data, std::int64_t size, std::uint32_t flags) {
    // Recorded before the refusals below, so refused requests show in grows_ too.
    grows_.push_back({data, size, flags});
    if (fail_grow || size <= 0) return nullptr;
    const std::size_t old_size = block_size(data);
    // The old block is kept in blocks_ rather than freed. buf_ is not changed here: bytes() sees
    // the new block only once buf_.data holds the returned address.
    auto& block = blocks_.emplace_back(static_cast<std::size_t>(size), fill_);
    if (old_size)
        std::memcpy(block.data(), data, std::min(old_size, static_cast<std::size_t>(size)));
    return block.data();
}

std::vector<std::uint8_t> result::bytes(std::int64_t n) const {
    if (n < 0) n = buf_.length;
    // Never past the block: a wrong length shows as a short result, not a crash.
    const std::size_t have = block_size(buf_.data);
    // With a length of 500 and a block of 100 bytes this takes 100; a negative length, or data
    // that starts no block of this object, gives none.
    const std::size_t take = std::min(have, static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    return {buf_.data, buf_.data + take};
}

std::string result::text() const {
    const auto b = bytes();
    return {b.begin(), b.end()};
}

}  // namespace standin
