/*
 * Builds the tables of calls and expected answers for four digest functions, without calling any
 * of them. The helpers in the unnamed namespace turn vectors into cases, and the four functions at
 * the end gather these under titles. MD5 and SHA256 are expected to give raw digest bytes, the two
 * HEX functions uppercase hexadecimal text. A case that should fail names a status and no result;
 * fields left out keep the defaults of call_case, such as a capacity of 1024.
 */
#include "blackbox/known_answers.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "blackbox/limits.hpp"
#include "host/calls/conversions.hpp"
#include "reference/platform_digest.hpp"
#include "vectors/indicators.hpp"
#include "vectors/vectors.hpp"

namespace blackbox::known {

// Only the field that belongs to the kind is set in these four; the others keep their defaults and
// mean nothing for that kind.
arg chars(std::string bytes) { return {.how = arg::kind::character, .bytes = std::move(bytes)}; }
arg number(double x) { return {.how = arg::kind::number, .number = x}; }
arg missing() { return {.how = arg::kind::missing}; }
arg null_number() { return {.how = arg::kind::null_number}; }

namespace {

// Turns a row of the indicator table into an argument. A number given by its bits keeps the exact
// pattern, which a trip through a double literal could not promise for a NaN.
arg indicator(const fxvectors::indicator_case& c) {
    using kind = fxvectors::indicator_case::kind;
    switch (c.how) {
        case kind::number:
            return number(c.number);
        case kind::bits:
            return {.how = arg::kind::bits, .bits = c.bits};
        case kind::missing:
            return missing();
        // Leaves the switch for the return below it, which also gives the function a result for a
        // value outside the enumeration.
        case kind::null_pointer:
            break;
    }
    return null_number();
}

// The string serves as a byte container here: it may hold zero bytes, and its size, not a
// terminator, marks the end.
std::string bytes_of_hex(std::string_view hex) {
    const auto b = standin::from_hex(hex);
    return {b.begin(), b.end()};
}

std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Compares against the ASCII letters directly, so the outcome does not depend on the locale and
// digits or other bytes pass through unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

// The vectors hold lowercase digests while the HEX functions are expected to answer in uppercase,
// so expected texts pass through here.
std::string upper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return out;
}

// n "a" in hexadecimal: "6161...", 2n digits.
std::string hex_of_a(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "61";
    return out;
}

// How a message shows in a label: quoted when short.
std::string label_of(std::string_view message, std::size_t repeat = 1) {
    // Just long enough for the 26 letters of the alphabet to be quoted in full; a message of 62
    // characters shows as "62-byte message". With a repeat of 3, the text "a" shows as 3 times
    // "a".
    constexpr std::size_t longest = 26;
    std::string shown = message.size() <= longest
                            ? "\"" + std::string(message) + "\""
                            : std::to_string(message.size()) + "-byte message";
    return repeat == 1 ? shown : std::to_string(repeat) + " times " + shown;
}

// A published digest: the message, the digest in lowercase hexadecimal.
struct digest_vector {
    std::string label;
    std::string message;
    std::string digest;
};

// The digests stay in hexadecimal here; digest_cases decides whether they become bytes or
// uppercase text.
std::vector<digest_vector> md5_vectors() {
    std::vector<digest_vector> out;
    for (const auto& c : fxvectors::rfc1321_cases())
        out.push_back({label_of(c.message), c.message, c.digest});
    return out;
}

// FIPS 180's SHA-256 examples, and the empty message of the NIST vectors.
std::vector<digest_vector> sha256_vectors() {
    std::vector<digest_vector> out;
    for (const auto& c : fxvectors::fips180_sha256_cases())
        out.push_back({label_of(c.text, c.repeat), c.message(), c.digest});
    // Takes the first short message by position, so this relies on the empty one leading that
    // list.
    const auto& empty = fxvectors::sha256_short_cases().front();
    out.push_back({"empty message", text_of(empty.message), empty.digest});
    return out;
}

// The callers pair this digest with the input "abc", so the first FIPS 180 case has to stay that
// message.
const std::string& abc_sha256() { return fxvectors::fips180_sha256_cases().front().digest; }

// RFC 4231, case 2: key "Jefe", data "what do ya want for nothing?".
// The NIST short messages begin with the empty one.
const std::string& sha256_empty() {
    for (const auto& c : fxvectors::sha256_short_cases())
        if (c.message.empty()) return c.digest;
    throw std::logic_error("no empty message among the SHA-256 short messages");
}

// Index 1 is the second case, counted from zero. Its key and data are short printable text, so
// they can be passed both plain and as hexadecimal.
const fxvectors::hmac_case& jefe() { return fxvectors::rfc4231_cases()[1]; }

// For answers the published vectors do not contain, such as the digest of the six characters
// "616263" taken as text.
std::string derived_upper(std::string_view name) { return upper(fxvectors::derived(name)); }

// The function's digest of each vector: binary, or as uppercase text.
std::vector<call_case> digest_cases(const char* function, const std::vector<digest_vector>& vs,
                                    bool as_text) {
    std::vector<call_case> out;
    for (const auto& v : vs)
        out.push_back({.label = v.label,
                       .function = function,
                       .args = {chars(v.message)},
                       .result = as_text ? upper(v.digest) : bytes_of_hex(v.digest)});
    return out;
}

// The published key and data are passed as they are, with no indicator, so both are to be read as
// plain bytes.
std::vector<call_case> hmac_cases() {
    std::vector<call_case> out;
    for (const auto& c : fxvectors::rfc4231_cases())
        out.push_back({.label = "case " + std::to_string(c.count),
                       .function = "SHA256HMACHEX",
                       .args = {chars(text_of(c.key)), chars(text_of(c.data))},
                       .result = upper(c.mac)});
    return out;
}

// The blank-padding rule of MD5 and SHA256, from the digest of "abc".
std::vector<call_case> padding_cases(const char* function, std::string_view digest_hex) {
    const std::string d = bytes_of_hex(digest_hex);
    // 16 for MD5 and 32 for SHA256, so the roomy cases use a capacity of 24 or 40 and expect
    // either 8 blanks or none. The capacity of 10 is below both sizes, which makes the last two
    // cases cut the digest. Fixed or not, a cut result leaves no room for blanks, so those two
    // expect the same bytes.
    const auto n = static_cast<std::int64_t>(d.size());
    const std::vector<arg> abc = {chars("abc")};
    return {
        {.label = "fixed length " + std::to_string(n + 8) + ": padded with blanks",
         .function = function,
         .args = abc,
         .capacity = n + 8,
         .fixed = true,
         .result = d + std::string(8, ' ')},
        {.label = "length " + std::to_string(n + 8) + " not fixed: the digest alone",
         .function = function,
         .args = abc,
         .capacity = n + 8,
         .result = d},
        {.label = "capacity 10: cut to 10 bytes",
         .function = function,
         .args = abc,
         .capacity = 10,
         .result = d.substr(0, 10)},
        {.label = "fixed length 10: cut, no blanks",
         .function = function,
         .args = abc,
         .capacity = 10,
         .fixed = true,
         .result = d.substr(0, 10)},
    };
}

// The HEX functions store at most 64 characters and never pad.
std::vector<call_case> sized_cases(const char* function, const std::vector<arg>& args,
                                   const std::string& text) {
    // The text passed in has 64 characters. At a fixed length of 100 the result must therefore
    // shrink to 64, with the 36 bytes behind it left untouched, unlike the padded binary digests.
    // The case of capacity 0 names neither status nor result: it expects success with an empty
    // result.
    return {
        {.label = "capacity 10: the first 10 characters",
         .function = function,
         .args = args,
         .capacity = 10,
         .result = text.substr(0, 10)},
        {.label = "fixed length 100: 64 characters, no blanks",
         .function = function,
         .args = args,
         .capacity = 100,
         .fixed = true,
         .result = text},
        {.label = "capacity 0: nothing", .function = function, .args = args, .capacity = 0},
    };
}

std::vector<call_case> sha256hex_input_cases() {
    const char* f = "SHA256HEX";
    // Two answers for the same six characters "616263": abc when they are decoded as hexadecimal
    // to three bytes, text when they are digested as they stand. Which one comes back shows how
    // the indicator was taken.
    const std::string abc = upper(abc_sha256());
    const std::string text = derived_upper("sha256_of_616263_text");
    // Two cases fix the edge of the input window. 1024 times "61" fills all 2048 characters, so
    // the "ZZ" behind it must go unseen; a "G" after 2047 digits is the last character inside and
    // must fail. In the case with a count of 1, the indicator is present but the list does not
    // claim it, so it must be ignored.
    std::vector<call_case> out = {
        {.label = "blanks anywhere, either case",
         .function = f,
         .args = {chars(" 6 16 2 6 3 "), number(1)},
         .result = abc},
        {.label = "no indicator: plain text",
         .function = f,
         .args = {chars("616263")},
         .result = text},
        {.label = "6G as plain text is digested",
         .function = f,
         .args = {chars("6G"), number(0)},
         .result = derived_upper("sha256_of_6G_text")},
        {.label = "6G as hexadecimal fails",
         .function = f,
         .args = {chars("6G"), number(1)},
         .status = fx::status_invalid_input},
        {.label = "odd number of digits fails",
         .function = f,
         .args = {chars("61626"), number(1)},
         .status = fx::status_invalid_input},
        {.label = "only the first 2048 characters are read",
         .function = f,
         .args = {chars(hex_of_a(1024) + "ZZ"), number(1)},
         .result = derived_upper("sha256_of_1024_a")},
        {.label = "a tab fails",
         .function = f,
         .args = {chars("61\t62"), number(1)},
         .status = fx::status_invalid_input},
        {.label = "G as the 2048th character fails",
         .function = f,
         .args = {chars(std::string(2047, '6') + "G"), number(1)},
         .status = fx::status_invalid_input},
        {.label = "empty text with indicator 1: the digest of nothing",
         .function = f,
         .args = {chars(""), number(1)},
         .result = upper(sha256_empty())},
        {.label = "indicator 1 but a count of 1: plain text",
         .function = f,
         .args = {chars("616263"), number(1)},
         .result = text,
         .count = 1},
    };
    // "616263" read as hexadecimal is "abc".
    for (const auto& c : fxvectors::indicator_cases)
        out.push_back({.label = "indicator " + std::string(c.name),
                       .function = f,
                       .args = {chars("616263"), indicator(c)},
                       .result = c.up_to_1 == 1 ? abc : text});
    return out;
}

// The indicator works as two bits: 2 says the key is hexadecimal, 1 says the message is, and 3
// says both. All cases that succeed use the same key and data in different spellings, so they
// share one expected HMAC.
std::vector<call_case> hmac_input_cases() {
    const auto& v = jefe();
    const std::string key = text_of(v.key);
    const std::string data = text_of(v.data);
    // to_hex gives uppercase digits, which is why the mixed-case cases below apply lower to one
    // side only. The key "Jefe" is 4A656665, so it has a letter for the case to matter.
    const std::string key_hex = standin::to_hex(v.key);
    const std::string data_hex = standin::to_hex(v.data);
    const std::string mac = upper(v.mac);
    const char* f = "SHA256HMACHEX";
    std::vector<call_case> out = {
        {.label = "no indicator: both plain",
         .function = f,
         .args = {chars(key), chars(data)},
         .result = mac},
        {.label = "key 4G as hexadecimal fails",
         .function = f,
         .args = {chars("4G"), chars(data), number(2)},
         .status = fx::status_invalid_input},
        {.label = "message 7G as hexadecimal fails",
         .function = f,
         .args = {chars(key), chars("7G"), number(1)},
         .status = fx::status_invalid_input},
        {.label = "key lowercase, message uppercase hexadecimal",
         .function = f,
         .args = {chars(lower(key_hex)), chars(data_hex), number(3)},
         .result = mac},
        {.label = "key uppercase, message lowercase hexadecimal",
         .function = f,
         .args = {chars(key_hex), chars(lower(data_hex)), number(3)},
         .result = mac},
        {.label = "indicator 3 but a count of 2: both plain",
         .function = f,
         .args = {chars(key), chars(data), number(3)},
         .result = mac,
         .count = 2},
    };
    // Input that is not hexadecimal where the indicator asks for it.
    struct invalid {
        const char* label;
        std::string key, message;
        double indicator;
    };
    // With indicator 1 the key is plain, so a key of 100 letters k is valid and only the message
    // can cause the failure. The message of 2047 digits and a "G" puts the bad digit on the last
    // character of the window.
    const invalid invalids[] = {
        {"key 0G, both hexadecimal", "0G", "00", 3},
        {"key of odd length", "ABC", "00", 3},
        {"key and message invalid", "xx", "yy", 3},
        {"message 6G, both hexadecimal", "00", "6G", 3},
        {"message with a tab", key, "AB\tCD", 1},
        {"message of odd length after a long key", std::string(100, 'k'), "ABC", 1},
        {"message with G as the 2048th digit", "k", std::string(2047, 'a') + "G", 1},
    };
    for (const auto& x : invalids)
        out.push_back({.label = std::string(x.label) + " fails",
                       .function = f,
                       .args = {chars(x.key), chars(x.message), number(x.indicator)},
                       .status = fx::status_invalid_input});
    // Each argument is given the way the indicator reads it, so every one
    // must give the same HMAC.
    for (const auto& c : fxvectors::indicator_cases)
        out.push_back({.label = "indicator " + std::string(c.name),
                       .function = f,
                       .args = {chars(c.up_to_3 & 2 ? key_hex : key),
                                chars(c.up_to_3 & 1 ? data_hex : data), indicator(c)},
                       .result = mac});
    return out;
}

// The limit's answers come from the platform's HMAC, so that they follow the
// limit wherever it is set.
std::vector<call_case> hmac_limit_cases() {
    const char* f = "SHA256HMACHEX";
    constexpr std::size_t limit = fxlimits::hmac_message_limit;
    const std::string a(limit, 'a');
    // The length 3 leaves out the terminator of the literal "key". The text from to_hex is
    // uppercase already, so it needs no call of upper.
    const std::string mac = standin::to_hex(
        fxref::hmac_sha256(std::span(reinterpret_cast<const std::uint8_t*>("key"), 3),
                           std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size())));
    const std::string n = std::to_string(limit);
    // With a limit of 960, the messages are 960 bytes, 1000 bytes and 2048 digits that decode to
    // 1024 bytes. All begin with the same 960 bytes, so one HMAC answers all three; using even one
    // byte more would change it. In the last case indicator 1 leaves the key plain.
    return {
        {.label = n + " bytes", .function = f, .args = {chars("key"), chars(a)}, .result = mac},
        {.label = std::to_string(limit + 40) + " bytes: the first " + n,
         .function = f,
         .args = {chars("key"), chars(std::string(limit + 40, 'a'))},
         .result = mac},
        {.label = std::to_string(fxlimits::hex_window) + " hexadecimal digits: the first " + n +
                  " of their " + std::to_string(fxlimits::hex_window_bytes) + " bytes",
         .function = f,
         .args = {chars("key"), chars(hex_of_a(fxlimits::hex_window_bytes)), number(1)},
         .result = mac},
    };
}

}  // namespace

// Index 2 is the third message of the RFC 1321 suite, "abc", which is the input that padding_cases
// passes.
std::vector<group> md5_groups() {
    return {
        {"MD5: RFC 1321 suite", digest_cases("MD5", md5_vectors(), false)},
        {"MD5: blank padding and sized results",
         padding_cases("MD5", fxvectors::rfc1321_cases()[2].digest)},
    };
}

std::vector<group> sha256_groups() {
    return {
        {"SHA256: FIPS 180 examples", digest_cases("SHA256", sha256_vectors(), false)},
        {"SHA256: blank padding and sized results", padding_cases("SHA256", abc_sha256())},
    };
}

// Shares its vectors with the SHA256 groups but asks for text, so both functions are held to the
// same digests.
std::vector<group> sha256hex_groups() {
    return {
        {"SHA256HEX: FIPS 180 examples", digest_cases("SHA256HEX", sha256_vectors(), true)},
        {"SHA256HEX: hexadecimal input and indicators", sha256hex_input_cases()},
        {"SHA256HEX: sized results", sized_cases("SHA256HEX", {chars("abc")}, upper(abc_sha256()))},
    };
}

// The sized cases pass no indicator, so key and data are plain and the expected text is the
// published HMAC in uppercase.
std::vector<group> sha256hmachex_groups() {
    return {
        {"SHA256HMACHEX: RFC 4231", hmac_cases()},
        {"SHA256HMACHEX: hexadecimal input and indicators", hmac_input_cases()},
        {"SHA256HMACHEX: the " + std::to_string(fxlimits::hmac_message_limit) +
             "-byte message limit",
         hmac_limit_cases()},
        {"SHA256HMACHEX: sized results",
         sized_cases("SHA256HMACHEX", {chars(text_of(jefe().key)), chars(text_of(jefe().data))},
                     upper(jefe().mac))},
    };
}

}  // namespace blackbox::known
