// The small conversions people need to read what a library did.

#include "host/calls/conversions.hpp"

#include <stdexcept>
#include <string>

namespace standin {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

std::string quote(std::string_view s) {
    std::string out = "\"";
    // The loop variable is unsigned so that bytes from 0x80 up stay positive when they are shifted
    // into an index: 0xE9 comes out as \xE9.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (printable(c)) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex_digits[c >> 4];
            out += hex_digits[c & 0xF];
        }
    }
    return out + "\"";
}

std::string to_hex(std::span<const std::uint8_t> b) {
    std::string s(b.size() * 2, '\0');
    // write_hex checks no bounds, so s must already have its full length here.
    write_hex(b, s.data());
    return s;
}

std::string hex_number(std::uint64_t v, int min_digits) {
    // Zero still gets one digit. The bound of 16 keeps the shift below 64, where it would be
    // undefined; 0x2006 stops at 4 digits, as v >> 16 is 0.
    int digits = 1;
    while (digits < 16 && (v >> (4 * digits)) != 0) ++digits;
    if (digits < min_digits) digits = min_digits;
    std::string s = "0x";
    // With min_digits above 16 the leading places have no bits in v, and shifting by 4 * k would
    // be undefined, so they are written as plain zeros.
    for (int k = digits - 1; k >= 0; --k) s += k < 16 ? hex_digits[(v >> (4 * k)) & 0xF] : '0';
    return s;
}

std::vector<std::uint8_t> from_hex(std::string_view s) {
    if (s.size() % 2 != 0)
        throw std::invalid_argument("hexadecimal text of odd length " + std::to_string(s.size()));
    std::vector<std::uint8_t> out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = hex_value(s[i]);
        const int lo = hex_value(s[i + 1]);
        if (hi < 0 || lo < 0) {
            // The first bad character of the pair is reported, counted from 1: in "1G" hi is 1 and
            // lo is -1, so at is 1 and the message says position 2.
            const std::size_t at = hi < 0 ? i : i + 1;
            throw std::invalid_argument("not a hexadecimal digit at position " +
                                        std::to_string(at + 1) + " of '" + std::string(s) + "'");
        }
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::string status_name(fx::status s) {
    switch (s) {
        case fx::status_ok:
            return "ok";
        case fx::status_digest_failed:
            return "digest failed";
        case fx::status_invalid_input:
            return "invalid input or digest failed";
        case fx::status_grow_failed:
            return "result growth failed";
        default:
            return hex_number(s, 8);
    }
}

}  // namespace standin
