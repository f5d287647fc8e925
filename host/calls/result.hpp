// The result of one call: a result buffer with a recording buf_ops
// (result.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "frame/records.hpp"

namespace standin {

// What a result's untouched bytes hold unless a caller asks for other.
inline constexpr std::uint8_t result_fill = 0xEE;

// A result buffer with a recording buf_ops.
class result {
public:
    struct grow_call {
        void* data = nullptr;
        std::int64_t size = 0;
        std::uint32_t flags = 0;
    };

    // capacity: the most bytes; length: the length on entry (capacity marks a
    // fixed-length result); growable: ops set, else ops null; reserved: the
    // bytes data already holds (its block is that large). Untouched bytes of
    // data are filled with fill.
    result(std::int64_t capacity, std::int64_t length, bool growable = true,
           std::int64_t reserved = 0, std::uint8_t fill = result_fill);
    result(const result&) = delete;  // the buffer points into this object
    result& operator=(const result&) = delete;
    result(result&& other) noexcept;
    result& operator=(result&& other) noexcept;

    fx::result_buf* get() { return &buf_; }
    const fx::result_buf& buf() const { return buf_; }
    // The first n bytes of data (n defaults to length); empty if data is null.
    std::vector<std::uint8_t> bytes(std::int64_t n = -1) const;
    std::string text() const;  // the bytes as characters

    bool fail_grow = false;
    const std::vector<grow_call>& grows() const { return grows_; }

    // Calls of the buf_ops entries other than grow, which no library may use.
    int stray_op_calls() const { return stray_ops_; }

private:
    struct ops_with_owner {
        fx::buf_ops ops;
        result* owner;
    };
    static void* grow_entry(fx::buf_ops* self, void* data, std::int64_t size, std::uint32_t flags);
    void* grow(void* data, std::int64_t size, std::uint32_t flags);
    static void stray_entry(fx::buf_ops* self);
    // Points ops and its owner at this object.
    void adopt_ops();
    // The size of the block at data, or 0 if it is not one of ours.
    std::size_t block_size(const void* data) const;
    fx::result_buf buf_{};
    ops_with_owner ops_{};
    std::deque<std::vector<std::uint8_t>> blocks_;
    std::vector<grow_call> grows_;
    std::uint8_t fill_;
    int stray_ops_ = 0;
};

}  // namespace standin
