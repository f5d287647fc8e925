/*
 * Turns texts built into the program into lists of known answers. Each public accessor keeps its
 * parsed list in a function-local static and returns a span over it, so spans and references stay
 * valid until the program ends. The parsers split their text into lines, pick out quoted messages
 * or "name = value" fields, and throw on damage they detect. The published sets are also checked
 * for their number of cases.
 */
#include "vectors/vectors.hpp"

#include <charconv>
#include <sstream>
#include <stdexcept>

#include "vector_texts.hpp"  // generated from this folder's texts

namespace fxvectors {

namespace {

std::vector<std::string> lines_of(const char* text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // getline leaves the carriage return of a CRLF line ending, which would otherwise become
        // part of a digest.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "Key = 0b0b" -> "0b0b" when line starts with the name.
bool field(const std::string& line, const std::string& name, std::string& value) {
    // The " = " belongs to the prefix, so a longer name that merely begins the same does not
    // match. On a mismatch value keeps what it had.
    const std::string prefix = name + " = ";
    if (line.rfind(prefix, 0) != 0) return false;
    value = line.substr(prefix.size());
    return true;
}

// The bytes a field's hexadecimal digits spell. The texts are published and
// fixed, so a digit out of place is a damaged copy, not input to forgive.
std::vector<std::uint8_t> bytes_of_hex(const std::string& hex) {
    // Halving the size would silently drop the last digit.
    if (hex.size() % 2 != 0) throw std::runtime_error("odd number of digits: " + hex);
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char* digits = hex.data() + 2 * i;
        // The end pointer shows whether both digits were read: "4g" yields 4 but stops one
        // character short.
        if (std::from_chars(digits, digits + 2, bytes[i], 16).ptr != digits + 2)
            throw std::runtime_error("not a hexadecimal digit in: " + hex);
    }
    return bytes;
}

// The parsers skip lines they do not recognise, so without this count a lost case would go
// unnoticed.
void expect_count(std::size_t got, std::size_t expected, const char* what) {
    if (got != expected)
        throw std::runtime_error(std::string(what) + ": expected " + std::to_string(expected) +
                                 " cases, found " + std::to_string(got));
}

// A quoted message and what follows it: `"abc" rest`.
struct quoted_line {
    std::string text;
    std::string rest;
};
bool quoted(const std::string& line, quoted_line& out) {
    if (line.empty() || line[0] != '"') return false;
    // Searching from the end lets the message itself contain quotes; what follows it cannot.
    const auto close = line.rfind('"');
    // Refuses a line with only the opening quote, or with nothing after the closing one. In `"abc"
    // x` the quotes are at 0 and 4, and the rest starts at 6, past the blank.
    if (close == 0 || close + 2 > line.size()) throw std::runtime_error("bad line: " + line);
    out = {line.substr(1, close - 1), line.substr(close + 2)};
    return true;
}

std::vector<md5_case> parse_rfc1321() {
    std::vector<md5_case> cases;
    quoted_line q;
    for (const auto& line : lines_of(texts::rfc1321_md5))
        if (quoted(line, q)) cases.push_back({q.text, q.rest});
    expect_count(cases.size(), 7, "RFC 1321 suite");
    return cases;
}

std::vector<repeated_case> parse_fips180() {
    std::vector<repeated_case> cases;
    quoted_line q;
    for (const auto& line : lines_of(texts::fips180_sha256)) {
        if (!quoted(line, q)) continue;
        // The rest holds the repeat count and then the digest: "3 ff" gives 3 and "ff".
        const auto blank = q.rest.find(' ');
        if (blank == std::string::npos) throw std::runtime_error("bad line: " + line);
        cases.push_back({q.text, std::stoul(q.rest.substr(0, blank)), q.rest.substr(blank + 1)});
    }
    expect_count(cases.size(), 3, "FIPS 180 examples");
    return cases;
}

std::vector<hash_case> parse_sha256_short() {
    std::vector<hash_case> cases;
    // Kept from line to line; the MD line completes a case, so Len and Msg must come before it.
    std::string len, msg, md;
    for (const auto& line : lines_of(texts::SHA256ShortMsg)) {
        if (field(line, "Len", len)) continue;
        if (field(line, "Msg", msg)) continue;
        if (field(line, "MD", md)) {
            auto bytes = bytes_of_hex(msg);
            // Len counts bits, so 16 keeps two bytes.
            bytes.resize(std::stoul(len) / 8);  // Len 0 carries the placeholder "00"
            cases.push_back({bytes, md});
        }
    }
    // One case for each length from 0 to 64 bytes, both ends included.
    expect_count(cases.size(), 65, "SHA-256 short messages");
    return cases;
}

std::vector<hmac_case> parse_rfc4231() {
    std::vector<hmac_case> cases;
    // One case is filled again and again, and each Mac line stores a copy. Fields are not cleared
    // in between, so Mac must come last in its case.
    hmac_case c{};
    std::string v;
    for (const auto& line : lines_of(texts::rfc4231_hmac_sha256)) {
        if (field(line, "Count", v))
            c.count = std::stoi(v);
        else if (field(line, "Key", v))
            c.key = bytes_of_hex(v);
        else if (field(line, "Data", v))
            c.data = bytes_of_hex(v);
        else if (field(line, "Mac", v)) {
            c.mac = v;
            cases.push_back(c);
        }
    }
    expect_count(cases.size(), 7, "RFC 4231");
    return cases;
}

std::vector<derived_value> parse_derived() {
    std::vector<derived_value> values;
    for (const auto& line : lines_of(texts::derived)) {
        if (line.empty() || line[0] == '#') continue;
        // The first " = " divides the line, so a name cannot contain it but a value can.
        const auto eq = line.find(" = ");
        if (eq == std::string::npos) throw std::runtime_error("bad line: " + line);
        values.push_back({line.substr(0, eq), line.substr(eq + 3)});
    }
    return values;
}

}  // namespace

std::string repeated_case::message() const {
    std::string m;
    // Reserving the full length spares regrowing over many repeats. A repeat of 0 gives an empty
    // message.
    m.reserve(text.size() * repeat);
    for (std::size_t i = 0; i < repeat; ++i) m += text;
    return m;
}

// Each set is parsed on its first use, once, also when threads ask at once.
std::span<const md5_case> rfc1321_cases() {
    // If parsing throws, the static stays uninitialised and the next call parses again.
    static const std::vector<md5_case> cases = parse_rfc1321();
    return cases;
}

std::span<const repeated_case> fips180_sha256_cases() {
    static const std::vector<repeated_case> cases = parse_fips180();
    return cases;
}

std::span<const hash_case> sha256_short_cases() {
    static const std::vector<hash_case> cases = parse_sha256_short();
    return cases;
}

std::span<const hmac_case> rfc4231_cases() {
    static const std::vector<hmac_case> cases = parse_rfc4231();
    return cases;
}

std::span<const derived_value> derived_values() {
    static const std::vector<derived_value> values = parse_derived();
    return values;
}

// A linear search in text order, so the first of two equal names wins. The reference points into
// the static list.
const std::string& derived(std::string_view name) {
    for (const auto& v : derived_values())
        if (v.name == name) return v.value;
    throw std::out_of_range("no derived value " + std::string(name));
}

}  // namespace fxvectors
