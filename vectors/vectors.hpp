// The known answers that the tests and fxhost check share: published vectors
// (RFC 1321's suite, the FIPS 180 examples, the NIST short messages, RFC
// 4231) and the few values derived.txt computes once, each parsed from the
// texts in this folder on first use. A text that does not parse as expected
// throws std::runtime_error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fxvectors {

struct md5_case {
    std::string message;
    std::string digest;  // lowercase hex
};
struct hash_case {
    std::vector<std::uint8_t> message;
    std::string digest;  // lowercase hex
};
// A message given as a text repeated a number of times.
struct repeated_case {
    std::string text;
    std::size_t repeat = 1;
    std::string digest;  // lowercase hex

    std::string message() const;
};
struct hmac_case {
    int count = 0;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    std::string mac;  // lowercase hex, 64 digits
};
struct derived_value {
    std::string name;
    std::string value;  // lowercase hex
};

std::span<const md5_case> rfc1321_cases();              // RFC 1321, A.5: 7 cases
std::span<const repeated_case> fips180_sha256_cases();  // FIPS 180-2, B.1 to B.3
std::span<const hash_case> sha256_short_cases();        // NIST short messages, 0 to 64 bytes
std::span<const hmac_case> rfc4231_cases();             // RFC 4231, cases 1 to 7

std::span<const derived_value> derived_values();
// The value of that name in derived.txt; throws std::out_of_range if absent.
const std::string& derived(std::string_view name);

}  // namespace fxvectors
