/*
 * Renders text as a quoted ASCII literal, byte by byte, so that odd bytes can be read.
 */
#include "blackbox/text.hpp"

#include "host/calls/conversions.hpp"

namespace fxbb {

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

std::string quote(std::string_view s) {
    std::string out = "\"";
    // Unsigned, so a byte from 0x80 up shifts to an index within 0 to 15.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (printable(c)) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += fxhost::hex_digits[c >> 4];
            out += fxhost::hex_digits[c & 0xF];
        }
    }
    return out + "\"";
}

}  // namespace fxbb
