// One row per function of the libraries. Adding a function to a library adds
// its catalogue line and one row here; the library test
// Descriptors.OneRowPerFunction names a catalogue entry without a row.
#include "blackbox/functions.hpp"

#include <algorithm>

#include "blackbox/groups/faults.hpp"
#include "blackbox/limits.hpp"
#include "host/calls/conversions.hpp"
#include "host/calls/pseudo_random.hpp"
#include "reference/platform_digest.hpp"

namespace blackbox {

namespace {

// Both lookups below hand out views into this array, which lives as long as the program, so
// callers may keep the pointers. The fault_texts vectors are filled at start-up, so no static
// initializer in another file may rely on the rows. The hex_bits follow argument order:
// SHA256HMACHEX has {2, 1}, so bit 2 marks the key, bit 1 the message, and its indicator runs from
// 0 to 3.
const function_descriptor rows[] = {
    {.name = "MD5",
     .texts = 1,
     .rule = storing::padded,
     .digest = digest_kind::md5,
     .hex_answer = false,
     .hex_bits = {0, 0},
     .lengths = length_rule::low_word,
     .message_limit = 0,
     .md5_engines = true,
     .uses_extension = false,
     .extension_failure = fx::status_ok,
     .raises_unavailable = false,
     .fault_texts = {},
     .faults = nullptr,
     .known_answers = known::md5_groups},
    {.name = "SHA256",
     .texts = 1,
     .rule = storing::padded,
     .digest = digest_kind::sha256,
     .hex_answer = false,
     .hex_bits = {0, 0},
     .lengths = length_rule::whole,
     .message_limit = 0,
     .md5_engines = false,
     .uses_extension = true,
     .extension_failure = fx::status_digest_failed,
     .raises_unavailable = true,
     .fault_texts = {"k"},
     .faults = sha256_faults,
     .known_answers = known::sha256_groups},
    {.name = "SHA256HEX",
     .texts = 1,
     .rule = storing::sized,
     .digest = digest_kind::sha256,
     .hex_answer = true,
     .hex_bits = {1, 0},
     .lengths = length_rule::low_word_signed,
     .message_limit = 0,
     .md5_engines = false,
     .uses_extension = true,
     .extension_failure = fx::status_invalid_input,
     .raises_unavailable = false,
     .fault_texts = {"k"},
     .faults = hex_faults,
     .known_answers = known::sha256hex_groups},
    {.name = "SHA256HMACHEX",
     .texts = 2,
     .rule = storing::sized,
     .digest = digest_kind::hmac_sha256,
     .hex_answer = true,
     .hex_bits = {2, 1},
     .lengths = length_rule::low_word_signed,
     .message_limit = fxlimits::hmac_message_limit,
     .md5_engines = false,
     .uses_extension = true,
     .extension_failure = fx::status_invalid_input,
     .raises_unavailable = false,
     // A key over one block, digested first: three uses of the extension.
     .fault_texts = {std::string(100, 'k'), "message"},
     .faults = hmac_faults,
     .known_answers = known::sha256hmachex_groups},
};

// N is deduced from the digest's array type, so one template serves digests of different sizes.
template <std::size_t N>
bytes of(const std::array<std::uint8_t, N>& d) {
    // The braces pick the iterator-pair constructor, because iterators cannot convert to byte
    // elements.
    return {d.begin(), d.end()};
}

}  // namespace

std::span<const function_descriptor> descriptors() { return rows; }

// The match is exact and case-sensitive. The result points into rows, so the caller must not free
// it.
const function_descriptor* descriptor_for(std::string_view name) {
    for (const auto& r : rows)
        if (r.name == name) return &r;
    return nullptr;
}

// texts must hold at least one entry, since back() on an empty vector is undefined. With two
// entries the first is the key and the last the message.
bytes reference_answer(const function_descriptor& f, const std::vector<bytes>& texts) {
    const std::span<const std::uint8_t> last(texts.back());
    // The limit is clamped to the message's size because first() past the end of a span is
    // undefined. Only the last argument is cut; an HMAC key is used whole.
    const auto counted =
        f.message_limit == 0 ? last : last.first(std::min(last.size(), f.message_limit));
    bytes d;
    switch (f.digest) {
        case digest_kind::md5:
            d = of(fxref::md5(counted));
            break;
        case digest_kind::sha256:
            d = of(fxref::sha256(counted));
            break;
        case digest_kind::hmac_sha256:
            d = of(fxref::hmac_sha256(texts.front(), counted));
            break;
    }
    if (!f.hex_answer) return d;
    const std::string text = standin::to_hex(d);
    return {text.begin(), text.end()};
}

bytes pattern(std::size_t n, std::uint32_t seed) {
    bytes out(n);
    standin::pseudo_random(seed).fill(out);
    return out;
}

// For a two-argument function, n = 299 gives a key of 149 bytes and n = 150 an empty one, so keys
// fall on both sides of the 64-byte HMAC block. The shifted seed keeps the key from being drawn
// with the message's own seed.
std::vector<bytes> sample_arguments(const function_descriptor& f, std::size_t n,
                                    std::uint32_t seed) {
    if (f.texts == 2) return {pattern(n % 150, seed + 7), pattern(n, seed)};
    return {pattern(n, seed)};
}

}  // namespace blackbox
