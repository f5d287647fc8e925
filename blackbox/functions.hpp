// What the black-box suite knows of each function the libraries offer: one
// row per function, and no group of the suite asks for a function by its
// name. A function in a catalogue (blackbox/catalogues.hpp) with no row here,
// or a row with no function, fails the library test Descriptors.OneRowPerFunction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox/known_answers.hpp"
#include "frame/codes.hpp"
#include "host/extensions/extension.hpp"

namespace blackbox {

using bytes = std::vector<std::uint8_t>;

// How a function stores its answer: padded fills a fixed result with
// blanks to its capacity; sized grows the result as needed and never pads.
enum class storing { padded, sized };

// The digest behind a function's answer, as the platform computes it.
enum class digest_kind { md5, sha256, hmac_sha256 };

// How a function reads the 64-bit length of a character argument:
// whole: all of it, handed to the extension as it is;
// low_word: its low 32 bits, unsigned;
// low_word_signed: its low 32 bits, refusing 2^31 and more before any digest.
enum class length_rule { whole, low_word, low_word_signed };

// What a function must do when the extension or the result's growth fails.
struct fault {
    std::string label;
    standin::ext_faults ext = {};
    bool fail_grow = false;
    // The host message the function raises (without its "%1z"), or null.
    const char* message = nullptr;
};

struct function_descriptor {
    std::string_view name;  // as in the catalogue
    // Character arguments: 1 (the text) or 2 (the key, then the message).
    int texts = 1;
    storing rule = storing::padded;
    digest_kind digest = digest_kind::md5;
    bool hex_answer = false;  // the answer in hexadecimal text, not bytes
    // For each character argument, the bit of the indicator (the numeric
    // argument after them) that makes it read as hexadecimal; 0: none. The
    // indicator's bounds are 0 and these bits together.
    std::array<int, 2> hex_bits = {0, 0};
    length_rule lengths = length_rule::whole;
    // The message (the last character argument) counts up to this many
    // bytes; 0: all of it.
    std::size_t message_limit = 0;
    // The function runs one of fxhsum's MD5 engines, the one the processor's
    // identity chooses at bind: its groups run once for each engine that
    // fxhost check can reach, and their lines name it.
    bool md5_engines = false;
    // The digest extension: whether it is reached; the status when it fails;
    // whether the function raises the extension-unavailable error when it
    // cannot be loaded; the character arguments of a failing call.
    bool uses_extension = false;
    fx::status extension_failure = fx::status_ok;
    bool raises_unavailable = false;
    std::vector<std::string> fault_texts;
    // What the failing extension and growth must give (none when the
    // function uses neither).
    std::vector<fault> (*faults)() = nullptr;
    // The published and fixed answers of known::groups for this function.
    std::vector<known::group> (*known_answers)() = nullptr;

    // The bits the indicator may carry.
    int indicator_bits() const { return hex_bits[0] | hex_bits[1]; }
};

std::span<const function_descriptor> descriptors();

// The row of a function, or null.
const function_descriptor* descriptor_for(std::string_view name);

// The answer for plain (not hexadecimal) character arguments, from the
// platform's digests: the reference the groups compare with.
bytes reference_answer(const function_descriptor& f, const std::vector<bytes>& texts);

// n pseudo-random bytes from seed.
bytes pattern(std::size_t n, std::uint32_t seed);

// Character arguments for a length n: the text, or a key of n % 150 bytes and
// a message of n bytes.
std::vector<bytes> sample_arguments(const function_descriptor& f, std::size_t n,
                                    std::uint32_t seed);

}  // namespace blackbox
