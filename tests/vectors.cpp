/*
 * Turns the embedded vector texts into lists of test cases. Each parser walks the output of
 * lines_of and skips lines it doesn't recognise, and the count check at its end makes a lost or
 * surplus case throw instead of quietly changing what is tested.
 */
#include "tests/vectors.hpp"

#include <sstream>
#include <stdexcept>

#include "host/conversions.hpp"
#include "host/host.hpp"
#include "vector_texts.hpp"  // generated from tests/vectors

namespace fxtest {

namespace {

std::vector<std::string> lines_of(const char* text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // getline strips only the '\n', so with CRLF text the '\r' would end up in the parsed
        // values.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "Key = 0b0b" -> "0b0b" when line starts with the name.
bool field(const std::string& line, const std::string& name, std::string& value) {
    const std::string prefix = name + " = ";
    // Matches at position 0 only. On a mismatch value is left untouched, which lets callers keep
    // earlier fields while trying later names.
    if (line.rfind(prefix, 0) != 0) return false;
    value = line.substr(prefix.size());
    return true;
}

}  // namespace

std::vector<md5_case> rfc1321_cases() {
    std::vector<md5_case> cases;
    for (const auto& line : lines_of(vectors::rfc1321_md5)) {
        if (line.empty() || line[0] != '"') continue;
        // For "abc" in quotes, close is 4: the message is the 3 characters from 1, and the digest
        // starts at 6, past the quote and one separator.
        const auto close = line.rfind('"');
        cases.push_back({line.substr(1, close - 1), line.substr(close + 2)});
    }
    if (cases.size() != 7) throw std::runtime_error("RFC 1321 suite: expected 7 cases");
    return cases;
}

std::vector<hash_case> sha256_short_cases() {
    std::vector<hash_case> cases;
    std::string len, msg, md;
    for (const auto& line : lines_of(vectors::SHA256ShortMsg)) {
        if (field(line, "Len", len)) continue;
        if (field(line, "Msg", msg)) continue;
        if (field(line, "MD", md)) {
            auto bytes = fxhost::from_hex(msg);
            // Len counts bits, so 16 keeps two bytes.
            bytes.resize(std::stoul(len) / 8);  // Len 0 carries the placeholder "00"
            cases.push_back({bytes, md});
        }
    }
    if (cases.size() != 65) throw std::runtime_error("SHA-256 short messages: expected 65 cases");
    return cases;
}

std::vector<hmac_case> rfc4231_cases() {
    std::vector<hmac_case> cases;
    // Filled across lines and copied out at Mac, so Mac must come last in its case.
    hmac_case c{};
    std::string v;
    for (const auto& line : lines_of(vectors::rfc4231_hmac_sha256)) {
        if (field(line, "Count", v))
            c.count = std::stoi(v);
        else if (field(line, "Key", v))
            c.key = fxhost::from_hex(v);
        else if (field(line, "Data", v))
            c.data = fxhost::from_hex(v);
        else if (field(line, "Mac", v)) {
            c.mac = v;
            cases.push_back(c);
        }
    }
    if (cases.size() != 7) throw std::runtime_error("RFC 4231: expected 7 cases");
    return cases;
}

}  // namespace fxtest
