// Bounds-checked reading of a file image: the validators read every record
// through it, and so do the tools and tests that read a library's file.
//
//   const binfmt::byte_view file(bytes);
//   const auto h = file.at<binfmt::elf::header>(0);   // refusal past the end
//   if (file.has(h.phoff, n * sizeof(binfmt::elf::segment))) ...
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "binfmt/validate.hpp"

namespace binfmt {

// Whether [offset, offset + length) lies inside [0, size), without overflow.
constexpr bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

class byte_view {
public:
    explicit byte_view(std::span<const std::uint8_t> bytes, image_reads* reads = nullptr)
        : bytes_(bytes), reads_(reads) {}

    std::uint64_t size() const { return bytes_.size(); }
    bool has(std::uint64_t offset, std::uint64_t length) const {
        return inside(offset, length, size());
    }

    // A record at offset; a refusal if it does not lie inside.
    template <class T>
    T at(std::uint64_t offset) const {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        if (!has(offset, sizeof(T)))
            throw refusal(refusal_kind::malformed, "a read past the end of the file");
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        note(offset, sizeof(T));
        return value;
    }

    // The same, for a value that a relocation may change and that is judged
    // as the address it is (not noted among the bytes taken as they are).
    template <class T>
    T address_at(std::uint64_t offset) const {
        byte_view quiet(bytes_);
        return quiet.at<T>(offset);
    }

    // A record at offset, or a refusal that names what lies outside.
    template <class T>
    T read(std::uint64_t offset, std::string_view what) const {
        if (!has(offset, sizeof(T)))
            throw refusal(refusal_kind::malformed, std::string(what) + " lies outside the file");
        return at<T>(offset);
    }

    // The zero-terminated text at offset, within [offset, limit): nullopt when
    // no terminator lies in that range or the text is longer than max_length.
    std::optional<std::string_view> text(std::uint64_t offset, std::uint64_t limit,
                                         std::size_t max_length = 4096) const {
        if (limit > size()) limit = size();
        if (offset >= limit) return std::nullopt;
        const auto* from = reinterpret_cast<const char*>(bytes_.data() + offset);
        std::uint64_t room = limit - offset;
        if (room > max_length + 1) room = max_length + 1;
        const void* nul = std::memchr(from, 0, static_cast<std::size_t>(room));
        if (!nul) return std::nullopt;
        const auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - from);
        note(offset, length + 1);
        return std::string_view(from, length);
    }

    std::span<const std::uint8_t> span(std::uint64_t offset, std::uint64_t length) const {
        if (!has(offset, length))
            throw refusal(refusal_kind::malformed, "a read past the end of the file");
        note(offset, length);
        return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

private:
    void note(std::uint64_t offset, std::uint64_t length) const {
        if (reads_) reads_->ranges.emplace_back(offset, length);
    }
    std::span<const std::uint8_t> bytes_;
    image_reads* reads_ = nullptr;
};

}  // namespace binfmt
