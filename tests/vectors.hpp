// The published test vectors, parsed from the texts compiled into the tests.
#pragma once

#include <string>
#include <vector>

namespace fxtest {

struct md5_case {
    std::string message;
    std::string digest;  // lowercase hex
};
struct hash_case {
    std::vector<std::uint8_t> message;
    std::string digest;  // lowercase hex
};
struct hmac_case {
    int count;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    std::string mac;  // lowercase hex, 64 digits
};

std::vector<md5_case> rfc1321_cases();
std::vector<hash_case> sha256_short_cases();  // NIST short messages, 0 to 64 bytes
std::vector<hmac_case> rfc4231_cases();

}  // namespace fxtest
