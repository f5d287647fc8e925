// The three functions of fxdigest; each is a func_impl.
#pragma once

#include "frame/records.hpp"

namespace fx {

// SHA256(text): the 32-byte SHA-256 digest of text over all of its length.
// Binary result, blank-padded when the result has a fixed length. Each
// failure is reported through the host message routine; status
// status_digest_failed.
status sha256_function(const arg_list* args, result_buf* result);

// SHA256HEX(text [, indicator]): the digest as 64 uppercase hexadecimal
// characters; indicator 1 reads text as hexadecimal (first 2048 characters).
// Fails silently with status_invalid_input, or status_grow_failed.
status sha256hex_function(const arg_list* args, result_buf* result);

// SHA256HMACHEX(key, message [, indicator]): HMAC-SHA-256 in 64 uppercase
// hexadecimal characters. Indicator bit 0 reads the message as hexadecimal,
// bit 1 the key. The message counts up to its first hmac_message_limit bytes
// (hmac.hpp). Fails silently like SHA256HEX.
status sha256hmachex_function(const arg_list* args, result_buf* result);

}  // namespace fx
