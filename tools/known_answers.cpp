/*
 * Builds lists of calls with known results for four digest functions: MD5, SHA256, SHA256HEX and
 * SHA256HMACHEX. groups_for is the entry: for each of these names it is given, it calls the case
 * builders below and returns their lists under headings. Published vectors are kept as lowercase
 * hexadecimal and turned into the form a function returns, raw bytes or uppercase text. Nothing is
 * called here: a case only carries its label, function name, arguments, result capacity,
 * fixed-length flag, expected status and expected result, in that order.
 */
#include "tools/known_answers.hpp"

#include <algorithm>
#include <string_view>

#include "host/conversions.hpp"
#include "host/host.hpp"

namespace fxtool::known {

// The bytes keep their own length, so binary keys and messages pass as well as text.
arg chars(std::string bytes) { return {arg::kind::character, std::move(bytes), 0}; }
arg number(double x) { return {arg::kind::number, {}, x}; }
// The 0 is filler: the kind alone sets a missing argument apart from number(0).
arg missing() { return {arg::kind::missing, {}, 0}; }
// A kind of its own, so that a null and a missing indicator can be tried separately.
arg null_number() { return {arg::kind::null_number, {}, 0}; }

namespace {

// A published digest: the message (repeated, for the long FIPS example) and
// the digest as published, in lowercase hexadecimal.
struct digest_vector {
    const char* label;
    std::string_view message;
    // How many times message is written out: 1 gives it as it stands, 8 turns ten digits into 80
    // bytes.
    std::size_t repeat;
    // Two digits a byte, so 32 digits for MD5 and 64 for SHA-256.
    std::string_view digest;
};

// RFC 1321, appendix A.5.
constexpr digest_vector md5_rfc1321[] = {
    {"\"\"", "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {"\"a\"", "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {"\"abc\"", "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {"\"message digest\"", "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {"a to z", "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {"A to Z, a to z, 0 to 9", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1,
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"8 times 1234567890", "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
};

// FIPS 180's SHA-256 examples, and the empty message of its test vectors.
constexpr digest_vector sha256_fips180[] = {
    {"\"abc\"", "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"one million \"a\"", "a", 1000000,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"empty message", "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
};

// RFC 4231, test cases 1 to 7: key, data and the full 256-bit tag (case 5
// is published cut to 128 bits; its full tag follows from the same inputs).
struct hmac_vector {
    const char* label;
    // Empty stands for rfc4231_long_key, not for a key of no bytes; key_of makes the choice.
    std::string_view key_hex;
    std::string_view data_hex;
    std::string_view mac;
};

// Case 2 must stay at index 1: hmac_input_cases and groups_for pick it by position.
constexpr hmac_vector hmac_rfc4231[] = {
    {"case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"case 2", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"case 3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "dddddddddd",
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"case 4", "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"
     "cdcdcdcdcd",
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"case 5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c",
     "546573742057697468205472756e636174696f6e",
     "a3b6167473100ee06e0c796c2955552bfa6f7c0a6a8aef8b93f860aab0cd20c5"},
    {"case 6 (131-byte key)", "",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d5369"
     "7a65204b6579202d2048617368204b6579204669727374",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"case 7 (131-byte key, 152-byte data)", "",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a"
     "65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865"
     "206b6579206e6565647320746f20626520686173686564206265666f7265206265696e672075736564206279"
     "2074686520484d414320616c676f726974686d2e",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
};
// Cases 6 and 7 share their key: 131 bytes of 0xAA.
const std::string rfc4231_long_key(131, '\xAA');

// Checked against OpenSSL when written down:
//   SHA-256 of the six characters "616263"
constexpr std::string_view sha256_of_616263_text =
    "86900F25BD2EE285BC6C22800CFB8F2C3411E45C9F53B3BA5A8017AF9D6B6B05";
//   SHA-256 of 1024 "a" (what 2048 hexadecimal digits "61..." decode to)
constexpr std::string_view sha256_of_1024_a =
    "2EDC986847E209B4016E141A6DC8716D3207350F416969382D431539BF292E4A";
//   HMAC-SHA-256 under the key "key" of 960 "a"
constexpr std::string_view hmac_key_960_a =
    "A7986B73C89011F8A1CD46D5755C659DA034E3BDCFE7EFC813F6E3CC3A8E2209";

// Two digits make one byte: "4a656665" becomes the four bytes "Jefe". The iterator pair copies the
// whole range, so zero bytes inside a digest do not end the string.
std::string bytes_of_hex(std::string_view hex) {
    const auto b = fxhost::from_hex(hex);
    return {b.begin(), b.end()};
}

// Only a to z change, so the digits of a digest stay as they are: "ba78" becomes "BA78". The test
// is on the character range and does not depend on the locale.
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

// Writes the message out in full, since a case holds the whole argument. Reserving the final size
// first spares the million-byte example repeated regrowth.
std::string message_of(const digest_vector& v) {
    std::string m;
    m.reserve(v.message.size() * v.repeat);
    for (std::size_t i = 0; i < v.repeat; ++i) m += v.message;
    return m;
}

// A plain successful call: status 0, result not of fixed length. The capacity of 1024 is far above
// the 64 characters of the longest digest, so nothing is cut.
call_case one_arg(std::string label, const char* function, std::string text, std::string result) {
    return {std::move(label), function, {chars(std::move(text))}, 1024, false, 0,
            std::move(result)};
}

// The function's digest of each vector: binary, or as uppercase text.
std::vector<call_case> digest_cases(const char* function, std::span<const digest_vector> vectors,
                                    bool as_text) {
    // Cases keep the order of the vectors. For "abc" under SHA-256 the expected result is 32 raw
    // bytes, or 64 uppercase characters when as_text is set.
    std::vector<call_case> out;
    for (const auto& v : vectors)
        out.push_back(one_arg(v.label, function, message_of(v),
                              as_text ? upper(v.digest) : bytes_of_hex(v.digest)));
    return out;
}

// The long key has 131 bytes, more than SHA-256's 64-byte block, so HMAC must hash it before use;
// cases 6 and 7 cover that path.
std::string key_of(const hmac_vector& v) {
    return v.key_hex.empty() ? rfc4231_long_key : bytes_of_hex(v.key_hex);
}

// Key and data are decoded here and passed without an indicator, so the function has to take both
// as plain bytes.
std::vector<call_case> hmac_cases() {
    std::vector<call_case> out;
    for (const auto& v : hmac_rfc4231)
        out.push_back({v.label,
                       "SHA256HMACHEX",
                       {chars(key_of(v)), chars(bytes_of_hex(v.data_hex))},
                       1024,
                       false,
                       0,
                       upper(v.mac)});
    return out;
}

// The blank-padding rule of MD5 and SHA256, from the digest of "abc".
std::vector<call_case> padding_cases(const char* function, std::string_view digest_hex) {
    // The digest must be that of "abc", the message each case below passes.
    const std::string d = bytes_of_hex(digest_hex);
    // 16 for MD5 and 32 for SHA256, so the first two cases give room for 24 or 40 bytes and differ
    // only in the fixed flag: with it eight blanks follow the digest, without it none. The last
    // two give 10, less than either digest, where the flag makes no difference.
    const auto n = static_cast<std::int64_t>(d.size());
    return {
        {"fixed length " + std::to_string(n + 8) + ": padded with blanks",
         function,
         {chars("abc")},
         n + 8,
         true,
         0,
         d + std::string(8, ' ')},
        {"length " + std::to_string(n + 8) + " not fixed: the digest alone",
         function,
         {chars("abc")},
         n + 8,
         false,
         0,
         d},
        {"capacity 10: cut to 10 bytes", function, {chars("abc")}, 10, false, 0, d.substr(0, 10)},
        {"fixed length 10: cut, no blanks", function, {chars("abc")}, 10, true, 0, d.substr(0, 10)},
    };
}

// The HEX functions store at most 64 characters and never pad.
std::vector<call_case> sized_cases(const char* function, std::vector<arg> args,
                                   const std::string& text) {
    // text is the full 64-character result for args. Unlike in padding_cases, a fixed length of
    // 100 still expects 64 characters, and a capacity of 0 expects an empty result with status 0,
    // not a failure.
    return {
        {"capacity 10: the first 10 characters", function, args, 10, false, 0, text.substr(0, 10)},
        {"fixed length 100: 64 characters, no blanks", function, args, 100, true, 0, text},
        {"capacity 0: nothing", function, args, 0, false, 0, ""},
    };
}

std::vector<call_case> sha256hex_input_cases() {
    // Entry 0 of the FIPS table must stay "abc": the digits 616263 decode to these three bytes.
    const std::string abc = upper(sha256_fips180[0].digest);
    // The other answer for the same argument: the six characters digested as they stand. Of the
    // indicators tried below, only 1 selects decoding; 0.5, 2 and -1 fall back to plain text, as
    // do a missing and a null one.
    const std::string text = std::string(sha256_of_616263_text);
    const char* f = "SHA256HEX";
    // 1024 bytes as 2048 digits, just the length that is read. The last case adds "ZZ", which is
    // not hexadecimal, so reading any further would fail instead of giving the expected digest.
    const std::string window = hex_of_a(1024);
    return {
        {"616263 with indicator 1 reads abc", f, {chars("616263"), number(1)}, 1024, false, 0, abc},
        {"blanks anywhere, either case",
         f,
         {chars(" 6 16 2 6 3 "), number(1)},
         1024,
         false,
         0,
         abc},
        {"indicator 0: plain text", f, {chars("616263"), number(0)}, 1024, false, 0, text},
        {"indicator 0.5: plain text", f, {chars("616263"), number(0.5)}, 1024, false, 0, text},
        {"indicator 2: plain text", f, {chars("616263"), number(2)}, 1024, false, 0, text},
        {"indicator -1: plain text", f, {chars("616263"), number(-1)}, 1024, false, 0, text},
        {"missing indicator: plain text", f, {chars("616263"), missing()}, 1024, false, 0, text},
        {"null indicator: plain text", f, {chars("616263"), null_number()}, 1024, false, 0, text},
        {"6G as plain text is digested",
         f,
         {chars("6G"), number(0)},
         1024,
         false,
         0,
         "75C716F7B6AA9B5E0C1865F406FD1C0211EEFC66EC7A7DBF1DF5BEC534091EC9"},
        {"6G as hexadecimal fails",
         f,
         {chars("6G"), number(1)},
         1024,
         false,
         fx::status_invalid_input,
         ""},
        {"odd number of digits fails",
         f,
         {chars("61626"), number(1)},
         1024,
         false,
         fx::status_invalid_input,
         ""},
        {"only the first 2048 characters are read",
         f,
         {chars(window + "ZZ"), number(1)},
         1024,
         false,
         0,
         std::string(sha256_of_1024_a)},
    };
}

// The indicator says which argument is hexadecimal: 1 the message, 2 the key, 3 both. Every
// successful case hands over the same key and data in one form or the other, so all expect one
// tag. The fractions fix the rounding: 1.9 counts as 1, but 3.5 counts as 0 and not 3, so cutting
// off the fraction alone does not give the expected answer.
std::vector<call_case> hmac_input_cases() {
    // RFC 4231 case 2: key "Jefe", data "what do ya want for nothing?".
    const auto& v = hmac_rfc4231[1];
    // key and data are the decoded bytes; key_hex and data_hex below are the digits themselves,
    // passed where the indicator asks for decoding.
    const std::string key = bytes_of_hex(v.key_hex);
    const std::string data = bytes_of_hex(v.data_hex);
    const std::string key_hex(v.key_hex);
    const std::string data_hex(v.data_hex);
    const std::string mac = upper(v.mac);
    const char* f = "SHA256HMACHEX";
    // Builds one case; a status other than 0 makes the expected result empty, otherwise it is the
    // shared tag.
    auto c = [&](std::string label, std::string k, std::string d, std::vector<arg> extra,
                 fx::status s = 0) {
        // The order is the function's own: key, message, then the indicator from extra.
        std::vector<arg> args{chars(std::move(k)), chars(std::move(d))};
        for (auto& a : extra) args.push_back(std::move(a));
        return call_case{std::move(label),       f, std::move(args), 1024, false, s,
                         s ? std::string() : mac};
    };
    return {
        c("indicator 0: both plain", key, data, {number(0)}),
        c("indicator 1: message hexadecimal", key, data_hex, {number(1)}),
        c("indicator 2: key hexadecimal", key_hex, data, {number(2)}),
        c("indicator 3: both hexadecimal", key_hex, data_hex, {number(3)}),
        c("indicator 1.9 acts as 1", key, data_hex, {number(1.9)}),
        c("indicator 3.5 acts as 0", key, data, {number(3.5)}),
        c("indicator -0.5 acts as 0", key, data, {number(-0.5)}),
        c("missing indicator: both plain", key, data, {missing()}),
        c("key 4G as hexadecimal fails", "4G", data, {number(2)}, fx::status_invalid_input),
        c("message 7G as hexadecimal fails", key, "7G", {number(1)}, fx::status_invalid_input),
    };
}

// All three cases expect the tag of 960 "a", which shows that later bytes do not count. The last
// one shows that the limit applies after decoding: 2048 digits give 1024 bytes, of which 960 are
// used, whereas 960 digits would give only 480.
std::vector<call_case> hmac_limit_cases() {
    const char* f = "SHA256HMACHEX";
    const std::string mac(hmac_key_960_a);
    return {
        {"960 bytes", f, {chars("key"), chars(std::string(960, 'a'))}, 1024, false, 0, mac},
        {"1000 bytes: the first 960",
         f,
         {chars("key"), chars(std::string(1000, 'a'))},
         1024,
         false,
         0,
         mac},
        {"2048 hexadecimal digits: the first 960 of their 1024 bytes",
         f,
         {chars("key"), chars(hex_of_a(1024)), number(1)},
         1024,
         false,
         0,
         mac},
    };
}

}  // namespace

// Names must match exactly, including case; others are ignored, and an empty list gives no groups.
// The order of the groups is set here, not by the list, and a name listed twice adds its groups
// once.
std::vector<group> groups_for(const std::vector<std::string>& functions) {
    auto has = [&](std::string_view f) {
        return std::find(functions.begin(), functions.end(), f) != functions.end();
    };
    std::vector<group> out;
    if (has("MD5")) {
        out.push_back({"MD5: RFC 1321 suite", digest_cases("MD5", md5_rfc1321, false)});
        // Entry 2 of the RFC 1321 table is "abc", as padding_cases requires.
        out.push_back(
            {"MD5: blank padding and sized results", padding_cases("MD5", md5_rfc1321[2].digest)});
    }
    // SHA256 returns raw bytes, hence false for as_text; entry 0 of its table is "abc".
    if (has("SHA256")) {
        out.push_back({"SHA256: FIPS 180 examples", digest_cases("SHA256", sha256_fips180, false)});
        out.push_back({"SHA256: blank padding and sized results",
                       padding_cases("SHA256", sha256_fips180[0].digest)});
    }
    // The same vectors as for SHA256, but expected as uppercase text. The sized results take the
    // digest of "abc", matching the argument passed with it.
    if (has("SHA256HEX")) {
        out.push_back(
            {"SHA256HEX: FIPS 180 examples", digest_cases("SHA256HEX", sha256_fips180, true)});
        out.push_back({"SHA256HEX: hexadecimal input and indicators", sha256hex_input_cases()});
        out.push_back({"SHA256HEX: sized results",
                       sized_cases("SHA256HEX", {chars("abc")}, upper(sha256_fips180[0].digest))});
    }
    if (has("SHA256HMACHEX")) {
        out.push_back({"SHA256HMACHEX: RFC 4231", hmac_cases()});
        out.push_back({"SHA256HMACHEX: hexadecimal input and indicators", hmac_input_cases()});
        out.push_back({"SHA256HMACHEX: the 960-byte message limit", hmac_limit_cases()});
        // Case 2 again, with key and data decoded because no indicator is passed.
        const auto& v = hmac_rfc4231[1];
        out.push_back(
            {"SHA256HMACHEX: sized results",
             sized_cases("SHA256HMACHEX",
                         {chars(bytes_of_hex(v.key_hex)), chars(bytes_of_hex(v.data_hex))},
                         upper(v.mac))});
    }
    return out;
}

}  // namespace fxtool::known
