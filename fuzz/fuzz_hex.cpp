// hex_decode against a model of its rules: the first 2048 characters count,
// blanks are skipped, anything else must be a digit of either case, and the
// digits must pair up. Also checks that nothing past the window is read (the
// input buffer is exactly the fuzzer's, so ASan sees any overread).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "digest/hex.hpp"
#include "fuzz/models.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    std::uint8_t out[fx::hex_decode_capacity];
    const std::int32_t n = fx::hex_decode(data, static_cast<std::int32_t>(size), out);
    const auto want = fxfuzz::model_hex(data, size);
    if (want.has_value() != (n != fx::hex_decode_failed)) std::abort();
    if (want) {
        if (static_cast<std::size_t>(n) != want->size()) std::abort();
        for (std::int32_t i = 0; i < n; ++i)
            if (out[i] != (*want)[i]) std::abort();
        // Encoding what was decoded gives the digits back in uppercase.
        std::vector<char> text(2 * static_cast<std::size_t>(n) + 1);
        fx::hex_encode(out, static_cast<std::uint32_t>(n), text.data());
        for (std::int32_t i = 0; i < 2 * n; ++i)
            if (fxfuzz::model_digit(static_cast<std::uint8_t>(text[i])) < 0 ||
                (text[i] >= 'a' && text[i] <= 'f'))
                std::abort();
    }
    return 0;
}
