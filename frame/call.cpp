#include "frame/call.hpp"

#include "frame/bytes.hpp"

namespace fx {

namespace {

// Blanks eight at a time; the empty asm keeps the loop from becoming a call
// of memset, as in copy_bytes.
void fill_blanks(std::uint8_t* p, std::uint32_t n) {
    constexpr std::uint64_t eight_blanks = 0x2020202020202020u;
    for (; n >= 8; n -= 8, p += 8) {
        __builtin_memcpy(p, &eight_blanks, 8);
        asm("" : "+r"(p));
    }
    for (; n != 0; --n) {
        *p++ = ' ';
        asm("" : "+r"(p));
    }
}

}  // namespace

status result_reserve(result_buf& result, std::int64_t n) {
    if (result.ops == nullptr) {
        result.reserved = result.capacity;
        return status_ok;
    }
    std::int64_t want = result.capacity < n ? result.capacity : n;
    if (want <= result.reserved) return status_ok;
    if (want % growth_step != 0) want = want - want % growth_step + growth_step;
    const std::int64_t size = result.capacity < want ? result.capacity : want;
    result.reserved = size;
    result.data =
        static_cast<std::uint8_t*>(result.ops->grow(result.ops, result.data, size, grow_flags));
    return result.data != nullptr ? status_ok : status_grow_failed;
}

void result_put_padded(result_buf& result, const std::uint8_t* bytes, std::uint64_t size) {
    // A negative capacity lies outside what a host passes; like a capacity
    // of 0 it holds nothing.
    const std::uint64_t capacity =
        result.capacity > 0 ? static_cast<std::uint64_t>(result.capacity) : 0;
    const std::uint64_t count = capacity < size ? capacity : size;
    copy_bytes(result.data, bytes, count);
    result_close_padded(result, count);
}

void result_close_padded(result_buf& result, std::uint64_t count) {
    const std::uint64_t capacity =
        result.capacity > 0 ? static_cast<std::uint64_t>(result.capacity) : 0;
    if (result.length == result.capacity) {
        // The padding is counted in 32 bits, as the host counts a result; a
        // capacity outside that range pads nothing rather than too much.
        const auto blanks = static_cast<std::int32_t>(capacity - count);
        if (blanks > 0) fill_blanks(result.data + count, static_cast<std::uint32_t>(blanks));
    } else {
        result.length = static_cast<std::int64_t>(count);
    }
}

status result_open_sized(result_buf& result, std::int64_t size) {
    if (const status s = result_reserve(result, size); s != status_ok) return s;
    std::int64_t count = result.capacity < size ? result.capacity : size;
    if (count < 0) count = 0;  // a negative capacity holds nothing
    result.length = count;
    return status_ok;
}

status result_put_sized(result_buf& result, const std::uint8_t* bytes, std::int64_t size) {
    if (const status s = result_open_sized(result, size); s != status_ok) return s;
    copy_bytes(result.data, bytes, static_cast<std::uint64_t>(result.length));
    return status_ok;
}

}  // namespace fx
