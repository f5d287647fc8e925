// hex_decode against a model of its rules: the first 2048 characters count,
// blanks are skipped, anything else must be a digit of either case, and the
// digits must pair up. Also checks that nothing past the window is read (the
// input buffer is exactly the fuzzer's, so ASan sees any overread).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "frame/hex.hpp"

namespace {

int model_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool model_decode(const std::uint8_t* text, std::size_t length, std::vector<std::uint8_t>& out) {
    std::vector<int> digits;
    for (std::size_t i = 0; i < length && i < 2048; ++i) {
        if (text[i] == ' ') continue;
        const int d = model_digit(text[i]);
        if (d < 0) return false;
        digits.push_back(d);
    }
    if (digits.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(digits[i] * 16 + digits[i + 1]));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    std::uint8_t out[fx::hex_decode_capacity];
    const std::int32_t n = fx::hex_decode(data, static_cast<std::int32_t>(size), out);
    std::vector<std::uint8_t> want;
    const bool ok = model_decode(data, size, want);
    if (ok != (n != fx::hex_decode_failed)) std::abort();
    if (ok) {
        if (static_cast<std::size_t>(n) != want.size()) std::abort();
        for (std::int32_t i = 0; i < n; ++i)
            if (out[i] != want[i]) std::abort();
        // Encoding what was decoded gives the digits back in uppercase.
        std::vector<char> text(2 * static_cast<std::size_t>(n) + 1);
        fx::hex_encode(out, static_cast<std::uint32_t>(n), text.data());
        for (std::int32_t i = 0; i < 2 * n; ++i)
            if (model_digit(static_cast<std::uint8_t>(text[i])) < 0 ||
                (text[i] >= 'a' && text[i] <= 'f'))
                std::abort();
    }
    return 0;
}
