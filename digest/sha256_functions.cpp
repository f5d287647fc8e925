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
// digest (frame/provider.hpp). No function touches its result before all of
// its digest work has succeeded.
#include "digest/functions.hpp"
#include "frame/call.hpp"
#include "frame/hex.hpp"
#include "frame/module.hpp"
#include "frame/provider.hpp"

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

// Working buffers may hold key material; they are cleared in a way the
// optimiser keeps before the call returns.
void wipe(void* p, std::size_t n) {
    __builtin_memset(p, 0, n);
    asm volatile("" : : "r"(p) : "memory");
}

void copy(std::uint8_t* to, const std::uint8_t* from, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) to[i] = from[i];
}

// Stores a digest as 64 hexadecimal characters under the sized rule.
status store_hex(result_buf& result, const std::uint8_t digest[sha256_size]) {
    char text[hex_digest_size];
    hex_encode(digest, sha256_size, text);
    return result_put_sized(result, reinterpret_cast<const std::uint8_t*>(text), hex_digest_size);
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

// --- HMAC-SHA-256 (RFC 2104) over the extension's SHA-256 --------------------

constexpr std::int32_t hmac_block = 64;
constexpr std::int32_t hmac_message_limit = 960;  // the inner buffer holds 1024
constexpr std::uint8_t inner_pad_byte = 0x36;
constexpr std::uint8_t outer_pad_byte = 0x5C;

struct hmac_work {
    std::uint8_t key_text[hex_decode_capacity];
    std::uint8_t message_text[hex_decode_capacity];
    std::uint8_t key_digest[sha256_size];
    std::uint8_t inner_pad[hmac_block];
    std::uint8_t outer_pad[hmac_block];
    std::uint8_t inner[hmac_block + hmac_message_limit];
    std::uint8_t outer[hmac_block + sha256_size];
    std::uint8_t inner_digest[sha256_size];
};

enum class indicator_bits : std::uint32_t { message_hex = 1, key_hex = 2 };

bool has(std::uint32_t v, indicator_bits bit) { return (v & static_cast<std::uint32_t>(bit)) != 0; }

bool hmac_code(const arg_list& args, hmac_work& w, std::uint8_t code[sha256_size]) {
    const std::uint32_t v = args.count == 3 ? indicator_value(numeric_argument(args, 3), 3.0) : 0;

    for (std::int32_t i = 0; i < hmac_block; ++i) w.inner_pad[i] = w.outer_pad[i] = 0;

    // The key is decoded before the message; nothing is loaded if either fails.
    input key{}, message{};
    if (!read_input(char_argument(args, 1), has(v, indicator_bits::key_hex), w.key_text, key))
        return false;
    if (!read_input(char_argument(args, 2), has(v, indicator_bits::message_hex), w.message_text,
                    message))
        return false;

    if (key.count > hmac_block) {
        if (!sha256_oneshot(key.data, static_cast<std::uint64_t>(key.count), w.key_digest))
            return false;
        key = {w.key_digest, sha256_size};
    }

    copy(w.inner_pad, key.data, key.count);
    copy(w.outer_pad, key.data, key.count);
    for (std::int32_t i = 0; i < hmac_block; ++i) {
        w.inner_pad[i] ^= inner_pad_byte;
        w.outer_pad[i] ^= outer_pad_byte;
    }

    const std::int32_t m = message.count < hmac_message_limit ? message.count : hmac_message_limit;
    copy(w.inner, w.inner_pad, hmac_block);
    copy(w.inner + hmac_block, message.data, m);
    if (!sha256_oneshot(w.inner, static_cast<std::uint64_t>(hmac_block + m), w.inner_digest))
        return false;

    copy(w.outer, w.outer_pad, hmac_block);
    copy(w.outer + hmac_block, w.inner_digest, sha256_size);
    return sha256_oneshot(w.outer, sizeof w.outer, code);
}

}  // namespace

status sha256_function(const arg_list* args, result_buf* result) {
    const char_arg& text = char_argument(*args, 1);

    digest_cycle cycle;
    if (!cycle.load()) {
        svc_ext_unavailable(740, 274);
        return status_digest_failed;
    }

    status outcome = status_digest_failed;
    std::uint8_t digest[sha256_size];
    if (cycle.create() != status_ok) {
        svc_message(message_not_available);
    } else if (const status s = cycle.update(text.data, static_cast<std::uint64_t>(text.length));
               s != status_ok) {
        svc_message(message_update_failed, message_value(s));
    } else if (const status f = cycle.final(digest); f != status_ok) {
        svc_message(message_final_failed, message_value(f));
    } else {
        // Stored before the object and the provider are given back.
        result_put_padded(*result, digest, sha256_size);
        outcome = status_ok;
    }
    cycle.finish();
    return outcome;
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
    hmac_work work;
    std::uint8_t code[sha256_size];
    const bool ok = hmac_code(*args, work, code);
    wipe(&work, sizeof work);
    if (!ok) return status_invalid_input;
    return store_hex(*result, code);
}

}  // namespace fx
