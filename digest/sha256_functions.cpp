// "SHA256", "SHA256HEX" and "SHA256HMACHEX".
//
//   SHA256('abc')                  the 32 bytes BA 78 16 BF ... F2 00 15 AD
//   SHA256HEX('abc') 'BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD'
//   SHA256HEX('61 62 63', 1)       the same: the text is read as hexadecimal
//   SHA256HMACHEX('key', 'The quick brown fox jumps over the lazy dog')
//                                  'F7BC83F430538424B13298E6AA6FB143EF4D59A14946175997479DBC2D1A3CD8'
//   SHA256HMACHEX('6B6579', 'The quick brown fox jumps over the lazy dog', 2)
//                                  the same: the key is read as hexadecimal
//
// SHA-256 itself comes from the host's digest extension, loaded for every
// digest (digest/provider.hpp). No function touches its result before all of
// its digest work has succeeded.
#include "digest/functions.hpp"
#include "digest/hex.hpp"
#include "digest/hmac.hpp"
#include "digest/provider.hpp"
#include "frame/bytes.hpp"
#include "frame/call.hpp"
#include "frame/module.hpp"

namespace fx {

static_assert(std::is_same_v<decltype(&sha256_function), func_impl>);
static_assert(std::is_same_v<decltype(&sha256hex_function), func_impl>);
static_assert(std::is_same_v<decltype(&sha256hmachex_function), func_impl>);

namespace {

constexpr std::int64_t hex_digest_size = 2 * sha256_size;

// The message texts go to the host exactly as written: the host formats them.
constexpr char message_not_available[] = "%1zSHA256 not available. QEL/SECURE not installed?";
constexpr char message_update_failed[] = "%1zDigest update failed: %d";
constexpr char message_final_failed[] = "%1zDigest finalization failed: %d";

// The host reads %d as a signed integer passed in 64 bits.
std::int64_t message_value(status s) { return static_cast<std::int32_t>(s); }

// Stores a digest as 64 hexadecimal characters under the sized rule,
// encoded straight into the result: no buffer of text, and so no frame of
// its own to guard, and no copy.
status store_hex(result_buf& result, const std::uint8_t digest[sha256_size]) {
    if (const status s = result_open_sized(result, hex_digest_size); s != status_ok) return s;
    auto* text = reinterpret_cast<char*>(result.data);
    if (result.length == hex_digest_size)
        hex_encode(digest, sha256_size, text);
    else
        hex_encode_prefix(digest, static_cast<std::uint32_t>(result.length), text);
    return status_ok;
}

// The bytes of a character argument: as given, or decoded from hexadecimal
// text into `buffer`. False when the text is not valid hexadecimal, or when
// the argument's 32-bit count is negative (a length no host passes).
struct input {
    const std::uint8_t* data;
    std::int32_t count;
};

bool read_input(const char_arg& arg, bool hex, std::uint8_t (&buffer)[hex_decode_capacity],
                input& out) {
    const std::int32_t length = count32(arg);
    if (length < 0) return false;
    if (!hex) {
        out = {arg.data, length};
        return true;
    }
    const std::int32_t decoded = hex_decode(arg.data, length, buffer);
    if (decoded == hex_decode_failed) return false;
    out = {buffer, decoded};
    return true;
}

// Wipes what a decode into `buffer` wrote: the decoded bytes, or all of the
// buffer when the decode failed.
void wipe_decoded(std::uint8_t (&buffer)[hex_decode_capacity], bool decoded, const input& in) {
    // A negative count never comes with a decode that succeeded.
    wipe_bytes(buffer, decoded ? static_cast<std::uint32_t>(in.count) : sizeof buffer);
}

enum class indicator_bits : std::uint32_t { message_hex = 1, key_hex = 2 };

bool has(std::uint32_t v, indicator_bits bit) { return (v & static_cast<std::uint32_t>(bit)) != 0; }

// The message counts up to its first 960 bytes; the rest has no effect.
std::uint32_t message_limited(std::int32_t count) {
    const auto n = static_cast<std::uint32_t>(count);
    return n < hmac_message_limit ? n : hmac_message_limit;
}

}  // namespace

status sha256_function(const arg_list* args, result_buf* result) {
    const char_arg& text = char_argument(*args, 1);

    digest_cycle cycle;
    if (!cycle.load()) {
        svc_ext_unavailable(ext_unavailable_code, ext_unavailable_detail);
        return status_digest_failed;
    }
    std::uint8_t digest[sha256_size];
    if (cycle.create() != status_ok) {
        svc_message(message_not_available);
        return status_digest_failed;
    }
    if (const status s = cycle.update(text.data, static_cast<std::uint64_t>(text.length));
        s != status_ok) {
        svc_message(message_update_failed, message_value(s));
        return status_digest_failed;
    }
    if (const status s = cycle.final(digest); s != status_ok) {
        svc_message(message_final_failed, message_value(s));
        return status_digest_failed;
    }
    // Stored while the cycle still holds its object and provider, which it
    // gives back as it ends.
    result_put_padded(*result, digest, sha256_size);
    return status_ok;
}

status sha256hex_function(const arg_list* args, result_buf* result) {
    // Argument 2 is only looked at when it was passed.
    const bool hex =
        args->count == 2 && (indicator_value(numeric_argument(*args, 2), 1.0) & 1) != 0;

    std::uint8_t decoded[hex_decode_capacity];
    input in{};
    if (!read_input(char_argument(*args, 1), hex, decoded, in)) return status_invalid_input;

    std::uint8_t digest[sha256_size];
    if (!sha256_oneshot(in.data, static_cast<std::uint64_t>(in.count), digest))
        return status_invalid_input;
    return store_hex(*result, digest);
}

status sha256hmachex_function(const arg_list* args, result_buf* result) {
    const std::uint32_t v = args->count == 3 ? indicator_value(numeric_argument(*args, 3), 3.0) : 0;

    // The decoded texts may hold key material: what was decoded into them is
    // wiped before return. A decode that fails part-way has written an
    // unknown part of its buffer, so the whole buffer is wiped then.
    std::uint8_t key_text[hex_decode_capacity];
    std::uint8_t message_text[hex_decode_capacity];
    std::uint8_t mac[sha256_size];
    const bool key_hex = has(v, indicator_bits::key_hex);
    const bool message_hex = has(v, indicator_bits::message_hex);
    input key{}, message{};
    // The key is decoded before the message; nothing is loaded if either fails.
    const bool key_ok = read_input(char_argument(*args, 1), key_hex, key_text, key);
    const bool message_ok =
        key_ok && read_input(char_argument(*args, 2), message_hex, message_text, message);
    const bool ok = message_ok && hmac_sha256(key.data, static_cast<std::uint32_t>(key.count),
                                              message.data, message_limited(message.count), mac);
    if (key_hex) wipe_decoded(key_text, key_ok, key);
    if (message_hex && key_ok) wipe_decoded(message_text, message_ok, message);
    if (!ok) return status_invalid_input;
    return store_hex(*result, mac);
}

}  // namespace fx
