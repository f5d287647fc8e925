// Pseudo-random bytes for inputs of tests, benchmarks and fxhost speed:
// xorshift64, the same bytes for the same seed on every platform and in
// every run. Nothing secret is ever drawn from it.
#pragma once

#include <cstdint>
#include <span>

namespace standin {

class pseudo_random {
public:
    explicit constexpr pseudo_random(std::uint64_t seed) : x_(0x9E3779B97F4A7C15u ^ seed) {
        if (x_ == 0) x_ = 1;  // the one state xorshift never leaves
    }

    constexpr std::uint8_t next_byte() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 7;
        x_ ^= x_ << 17;
        return static_cast<std::uint8_t>(x_ >> 32);
    }

    constexpr void fill(std::span<std::uint8_t> out) {
        for (auto& b : out) b = next_byte();
    }

private:
    std::uint64_t x_;
};

}  // namespace standin
