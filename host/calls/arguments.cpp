// The argument list of one call, laid out as a library reads it.

#include "host/calls/arguments.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace standin {

namespace {

// Bytes of the call records that no library may read; a recognisable pattern
// there makes a stray read show in its result.
constexpr std::uint8_t unread_fill = 0xA5;
constexpr std::uint64_t unread_word = 0xA5A5A5A5A5A5A5A5ULL;

}  // namespace

args::args() = default;

args& args::text(std::string_view s) {
    return bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

args& args::bytes(std::span<const std::uint8_t> b) {
    // A terminator the library must not need, and a real address even for an
    // empty value.
    auto& copy = owned_.emplace_back(b.begin(), b.end());
    copy.push_back(0);
    return raw_char(static_cast<std::int64_t>(b.size()), copy.data());
}

args& args::raw_char(std::int64_t length, const std::uint8_t* data) {
    chars_.push_back(fx::char_arg{unread_word, length, data});
    values_.push_back(&chars_.back());
    ++pushed_;
    return *this;
}

args& args::number(double x) {
    numbers_.push_back(x);
    values_.push_back(&numbers_.back());
    ++pushed_;
    return *this;
}

args& args::number_bits(std::uint64_t bits) {
    double x;
    static_assert(sizeof x == sizeof bits);
    std::memcpy(&x, &bits, sizeof x);
    return number(x);
}

args& args::missing() { return number_bits(missing_value_bits); }

args& args::null_number() {
    values_.push_back(nullptr);
    ++pushed_;
    return *this;
}

args& args::set_count(int count) {
    count_override_ = count;
    return *this;
}

const fx::arg_list* args::get() {
    constexpr std::size_t header = offsetof(fx::arg_list, arg);
    const std::size_t slots = std::max<std::size_t>(fx::arg_slots, values_.size());
    storage_.assign(header + slots * sizeof(fx::arg_slot), std::byte{unread_fill});

    const std::int32_t count = count_override_ >= 0 ? count_override_ : pushed_;
    std::memcpy(storage_.data() + offsetof(fx::arg_list, count), &count, sizeof count);
    for (std::size_t i = 0; i < slots; ++i) {
        // Slots past the pushed ones hold null, so a read of an argument that
        // was not passed finds nothing.
        const fx::arg_slot slot{i < values_.size() ? values_[i] : nullptr, unread_word};
        std::memcpy(storage_.data() + header + i * sizeof slot, &slot, sizeof slot);
    }
    return reinterpret_cast<const fx::arg_list*>(storage_.data());
}

}  // namespace standin
