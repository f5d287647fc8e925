/*
 * Calls a library's digest functions through the host's argument and result structures and
 * compares what they return with answers worked out from reference digests. The paths covered are
 * input lengths, hexadecimal decoding, length fields, capacities, growth of the result, leftover
 * stack and register contents, threads, stack positions, and the services the library asks of its
 * host. Each check collects its expectations in a group_checks and adds them to the caller's tally
 * with report. The checks share one host, whose counters and logs are cleared with reset before
 * the calls they are to describe, so two checks must not run on the same host at once.
 * run_provider_checks also binds the library again, and puts the provider back before it returns.
 */
#include "tools/check_paths.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>

#include "frame/codes.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/conversions.hpp"
#include "host/calls/pseudo_random.hpp"
#include "host/calls/result.hpp"
#include "host/extensions/extension.hpp"
#include "md5/engine_choice.hpp"
#include "tools/check_cases.hpp"
#include "tools/format.hpp"
#include "tools/poisoned_call.hpp"
#include "tools/reference_digest.hpp"

namespace fxtool {

namespace {

using bytes = std::vector<std::uint8_t>;

// The stack below this frame, written with one byte, so that a function
// called next finds no value of an earlier call where it should have written
// its own. Kept out of line and its writes kept, so that the compiler leaves
// it alone.
[[gnu::noinline]] void poison_stack(std::uint8_t with) {
    // 64 KiB is the depth that gets overwritten; a callee that reached deeper would meet stack
    // this function has not touched.
    volatile std::uint8_t area[64 * 1024];
    for (std::size_t i = 0; i < sizeof area; ++i) area[i] = with;
    // The empty statement takes the array's address and claims to touch memory, so the compiler
    // has to treat the bytes as used up to this point.
    asm volatile("" : : "r"(area) : "memory");
}

// A new generator is built from the seed on each call, so no state carries over from one pattern
// to the next and a case does not depend on the cases run before it.
bytes pattern(std::size_t n, std::uint32_t seed) {
    bytes out(n);
    fxhost::pseudo_random(seed).fill(out);
    return out;
}

// Expected answers made from this text are compared byte for byte with the functions' output, so
// the letter case of to_hex is part of what is checked.
std::string hex_text(std::span<const std::uint8_t> b) { return fxhost::to_hex(b); }
// Copies the characters without a terminating zero, so the size is exactly the number of
// characters.
bytes as_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Lengths across every block boundary of a few blocks, then some longer.
std::vector<std::size_t> digest_lengths() {
    // A digest block is 64 bytes, so 0 to 300 crosses four block ends, and with them the lengths
    // such as 55 and 56 where the padding stops fitting into the last block.
    std::vector<std::size_t> out;
    for (std::size_t n = 0; n <= 300; ++n) out.push_back(n);
    // 447 and 448 lie round the end of the seventh block, 511 to 513 round the eighth, 4095 to
    // 4097 round the 64th; 65543 is 7 more than 65536, so a length cut to 16 bits would show as 7.
    for (std::size_t n : {447u, 448u, 511u, 512u, 513u, 1000u, 4095u, 4096u, 4097u, 65543u})
        out.push_back(n);
    return out;
}

// Capacities from 0 to past 256.
constexpr std::int64_t largest_capacity = 260;
// Bytes past the capacity that no function may write.
constexpr std::int64_t sentinel = 8;

// What one call left behind, copied out so that it can be examined after the next call. length is
// the result's length field, not the size of data: data may reach past it, which is how the checks
// see bytes that should have stayed untouched.
struct outcome {
    fx::status status = 0;
    std::int64_t length = 0;
    bytes data;                    // the first `look` bytes of the result's block
    std::uint32_t departures = 0;  // how the extension was called against its contract
};

// "": the extension was called as the contract says; else how it was not.
std::string contract_kept(const outcome& o) {
    // This only words the failure: a check that appends it must also test departures == 0 in its
    // condition, or a departure would pass unnoticed.
    return o.departures == 0 ? std::string()
                             : "; the extension was called against its contract: " +
                                   fxhost::departure_text(o.departures);
}

// One call; args are the character arguments, then a numeric one if given.
outcome call(fxhost::host& h, const fxhost::module_view& v, int k, const std::vector<bytes>& texts,
             const double* number, fxhost::result& r, std::int64_t look) {
    // Clearing the host first makes the departures read at the end those of this call alone. It
    // also means that call must not be used while another thread is calling through the same host.
    reset(h);
    fxhost::args a;
    for (const auto& t : texts) a.bytes(t);
    // A pointer and not a value, because null has to mean that no numeric argument is passed at
    // all, which differs from passing 0.
    if (number) a.number(*number);
    const fx::status s = v.impl(k)(a.get(), r.get());
    return {s, r.buf().length, r.bytes(look), h.ext.counters.departures};
}

// True for an empty range. check_capacities relies on that where the answer fills the capacity
// exactly and no bytes are left between the two.
bool all_are(std::span<const std::uint8_t> b, std::uint8_t x) {
    return std::all_of(b.begin(), b.end(), [x](std::uint8_t c) { return c == x; });
}

// The expected answer of each function for given arguments, from the
// platform's digests.
bytes expected_answer(const std::string& f, const std::vector<bytes>& texts) {
    // MD5 and SHA256 answer with the raw digest, 16 and 32 bytes; the other two with 64
    // hexadecimal characters. A name that matches none of the tests falls through to the HMAC, so
    // texts must then hold the key first and the message second.
    if (f == "MD5") {
        const auto d = reference_md5(texts[0]);
        return {d.begin(), d.end()};
    }
    if (f == "SHA256") {
        const auto d = reference_sha256(texts[0]);
        return {d.begin(), d.end()};
    }
    if (f == "SHA256HEX") return as_bytes(hex_text(reference_sha256(texts[0])));
    // SHA256HMACHEX: the message counts up to its first 960 bytes.
    const std::size_t n = std::min<std::size_t>(texts[1].size(), 960);
    // The key goes in whole and only the message is cut: messages of 961 and 1100 bytes with the
    // same first 960 bytes have the same expected answer.
    return as_bytes(hex_text(reference_hmac_sha256(texts[0], std::span(texts[1]).first(n))));
}

// The arguments that fit f for a nominal length n. For the HMAC the key has n % 150 bytes, so n =
// 3 gives a 3-byte key and n = 150 an empty one, while n = 100 gives a key longer than the 64-byte
// block, which HMAC hashes first. The key's seed is moved by 7 so that key and message are not
// drawn from the same seed.
std::vector<bytes> sample_arguments(const std::string& f, std::size_t n, std::uint32_t seed) {
    if (f == "SHA256HMACHEX") return {pattern(n % 150, seed + 7), pattern(n, seed)};
    return {pattern(n, seed)};
}

// HMAC: every message length to the 960-byte limit with a key length that
// varies along, and every key length to 200 with a message length that
// varies along.
std::vector<std::vector<bytes>> hmac_length_arguments() {
    // The two source patterns are made once and the cases take prefixes of them, so neighbouring
    // lengths differ by just their last byte.
    const bytes keys = pattern(200, 11);
    const bytes messages = pattern(1100, 12);
    // n must not exceed the size of b. The remainders below see to it: % 201 gives at most 200,
    // the size of keys, and % 961 at most 960, within the 1100 bytes of messages.
    auto first = [](const bytes& b, std::size_t n) {
        return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    };
    std::vector<std::vector<bytes>> out;
    // 7 and 201 have no common factor, so any 201 message lengths in a row meet each key length
    // from 0 to 200 once; m = 30, for example, goes with a key of 210 % 201 = 9 bytes. Messages
    // past 960 check that the surplus is ignored.
    for (std::size_t m = 0; m <= 1100; ++m)
        out.push_back({first(keys, (m * 7) % 201), first(messages, m)});
    for (std::size_t k = 0; k <= 200; ++k)
        out.push_back({first(keys, k), first(messages, (k * 13) % 961)});
    // Every pair of key and message lengths to past one block: the empty
    // key with the empty message among them.
    for (std::size_t k = 0; k <= 65; ++k)
        for (std::size_t m = 0; m <= 65; ++m) out.push_back({first(keys, k), first(messages, m)});
    // That makes 1101 + 201 + 66 * 66 = 5658 cases.
    return out;
}

// Every length, each compared with the platform's digest.
void check_lengths(tally& t, fxhost::host& h, const fxhost::module_view& v, const std::string& f) {
    group_checks g(f + (f == "SHA256HMACHEX"
                            ? ": every message length to 1100, key length to 200 and pair of "
                              "lengths to 65, against the platform's HMAC"
                            : ": every length from 0 to 300 and longer, against the platform's "
                              "digest"));
    const int k = v.find(f);
    std::vector<std::vector<bytes>> cases;
    if (f == "SHA256HMACHEX") {
        cases = hmac_length_arguments();
    } else {
        // The length serves as the seed too, so the contents differ between lengths and an answer
        // left over from the case before does not match.
        for (std::size_t n : digest_lengths())
            cases.push_back(sample_arguments(f, n, static_cast<std::uint32_t>(n)));
    }
    for (const auto& args : cases) {
        // Room for 1024 bytes with a length of 0 on entry: the result does not count as fixed, and
        // the longest answer, 64 characters, fits without being cut.
        fxhost::result r(1024, 0);
        const outcome o = call(h, v, k, args, nullptr, r, 1024);
        const bytes want = expected_answer(f, args);
        std::string sizes;
        for (const auto& a : args) sizes += (sizes.empty() ? "" : ", ") + std::to_string(a.size());
        // Status and length are tested before the bytes, so a refused call is not compared. The
        // comparison reads as many bytes as want holds, well within the 1024 asked of the result.
        g.expect(o.status == fx::status_ok && o.length == std::ssize(want) &&
                     std::equal(want.begin(), want.end(), o.data.begin()) && o.departures == 0,
                 "length " + sizes + ": not the platform's digest" + contract_kept(o));
    }
    g.report(t);
}

// Hexadecimal input of every length to the window's end: the decoded bytes
// give the platform's digest of them.
void check_hex_lengths(tally& t, fxhost::host& h, const fxhost::module_view& v,
                       const std::string& f) {
    // The longest input, 1024 bytes, becomes 2048 digits, which fill the window exactly.
    group_checks g(f + ": hexadecimal input of 0 to 300 bytes and to 1024");
    const int k = v.find(f);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {511u, 512u, 513u, 1023u, 1024u}) lengths.push_back(n);
    for (std::size_t n : lengths) {
        // Moving the seed by 1000 gives other contents than check_lengths uses for the same n.
        const bytes raw = pattern(n, static_cast<std::uint32_t>(n) + 1000);
        const bytes text = as_bytes(hex_text(raw));
        if (f == "SHA256HEX") {
            const double one = 1;
            fxhost::result r(1024, 0);
            // The look of 64 is the size of a hexadecimal SHA-256 answer, so == compares size and
            // contents in one step.
            const outcome o = call(h, v, k, {text}, &one, r, 64);
            const bytes want = expected_answer(f, {raw});
            g.expect(
                o.status == fx::status_ok && o.data == want && o.departures == 0,
                std::to_string(n) + " bytes in hexadecimal: not their digest" + contract_kept(o));
            continue;
        }
        // HMAC: key, message or both in hexadecimal (indicator 2, 1, 3).
        const bytes key = pattern(n % 150, static_cast<std::uint32_t>(n) + 2000);
        const bytes key_text = as_bytes(hex_text(key));
        // One answer serves the three indicators, because they describe the same key and message
        // in different spellings. expected_answer gets the decoded bytes, so the 960-byte limit
        // applies after decoding: 1024 bytes sent as 2048 digits count with their first 960 bytes.
        const bytes want = expected_answer(f, {key, raw});
        for (int indicator = 1; indicator <= 3; ++indicator) {
            const double x = indicator;
            fxhost::result r(1024, 0);
            // The indicator is read as two bits, 2 for the key and 1 for the message. With 2 the
            // key goes as digits and the message as raw bytes; with 3 both go as digits.
            const outcome o = call(
                h, v, k, {indicator & 2 ? key_text : key, indicator & 1 ? text : raw}, &x, r, 64);
            g.expect(o.status == fx::status_ok && o.data == want && o.departures == 0,
                     std::to_string(n) + " bytes, indicator " + std::to_string(indicator) +
                         ": not their HMAC" + contract_kept(o));
        }
    }
    g.report(t);
}

// An odd number of hexadecimal digits, at every count up to the 2048-digit
// window, in every place that reads hexadecimal: refused before any digest.
void check_odd_digit_counts(tally& t, fxhost::host& h, const fxhost::module_view& v,
                            const std::string& f) {
    group_checks g(f + ": every odd number of hexadecimal digits to 2047, refused");
    const int k = v.find(f);
    // 1024 bytes give 2048 digits, one more than the longest odd count. The cases are prefixes of
    // this text, so the digits themselves are valid and the odd count is the one reason to refuse
    // them.
    const bytes digits = as_bytes(hex_text(pattern(1024, 4242)));
    for (std::size_t n = 1; n < 2048; n += 2) {
        const bytes odd(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(n));
        // One way of placing the odd text: the arguments, the indicator that makes the function
        // decode it, and the words for the report.
        struct place {
            std::vector<bytes> args;
            double indicator;
            const char* what;
        };
        std::vector<place> places;
        if (f == "SHA256HEX") {
            places.push_back({{odd}, 1, "the text"});
        } else {
            // The other argument is not marked as hexadecimal by this indicator, and would be
            // valid if it were, so a refusal can come only from the odd one.
            places.push_back({{odd, as_bytes("00")}, 2, "the key"});
            places.push_back({{as_bytes("00"), odd}, 1, "the message"});
            places.push_back({{odd, odd}, 3, "key and message"});
        }
        for (const auto& p : places) {
            fxhost::result r(1024, 0);
            const outcome o = call(h, v, k, p.args, &p.indicator, r, 0);
            // Both load counters at zero show that the extension was not asked for anything, not
            // even with a request it turned down. A correct status that came after such a request
            // would still fail here.
            g.expect(o.status == fx::status_invalid_input && o.length == 0 &&
                         h.ext.counters.loads == 0 && h.ext.counters.refused_loads == 0,
                     std::to_string(n) + " digits in " + p.what + ": status " +
                         hex_number(o.status, 8) + ", not refused before any digest");
        }
    }
    g.report(t);
}

// Length fields as a host lays them out, with words above the low 32 bits
// that the functions counting in 32 bits must ignore, and low words of 2^31
// or more that they must refuse before reading anything. count: what is
// read, or -1 for a refusal.
struct length_field {
    // length is handed over as it stands; count tells how many characters the function must take
    // from it.
    std::int64_t length;
    std::int64_t count;
};
// Worked through: 0x1'0000'0006 has the low word 6, so 6 characters are read; INT64_MIN has the
// low word 0 and means an empty text; 0x1'8000'0000 has the low word 2^31 and -1 the low word 2^32
// - 1, and both are refused.
constexpr length_field length_fields[] = {
    {6, 6},         {0x1'0000'0006LL, 6}, {0x7'0000'0006LL, 6}, {0x2'0000'0002LL, 2},
    {INT64_MIN, 0}, {0x8000'0000LL, -1},  {0xFFFF'FFFFLL, -1},  {0x1'8000'0000LL, -1},
    {-1, -1},
};

void check_length_fields(tally& t, fxhost::host& h, const fxhost::module_view& v,
                         const std::string& f) {
    group_checks g(f + (f == "MD5" ? ": lengths read in their low 32 bits"
                                   : ": lengths read in 32 bits, 2^31 and more refused"));
    const int k = v.find(f);
    // The text consists of hexadecimal digits, so the same bytes serve as plain text and as
    // digits: a count of 6 means the characters 616263 when plain, and the three bytes abc when
    // decoded.
    static constexpr std::string_view text = "6162636465666768";
    const bytes data = as_bytes(text);
    // 130 characters are more than one 64-byte block, so the key itself has to be hashed first.
    // They also are an even number of valid digits, and decode to 65 bytes of 0xAA, still more
    // than a block.
    const bytes long_key(130, 'a');
    for (const auto& c : length_fields) {
        // MD5 takes the low word unsigned: a refusal is not its rule.
        if (f == "MD5" && c.count < 0) continue;
        // A refusal has nothing to compare, so its text stays empty; -1 must not be used as an
        // offset from the start of data.
        const bytes read = c.count < 0 ? bytes{} : bytes(data.begin(), data.begin() + c.count);
        // The HMAC has two character arguments and the length field is tried in each of them in
        // turn; the others have one.
        for (int place = 0; place < (f == "SHA256HMACHEX" ? 2 : 1); ++place) {
            for (bool hex : {false, true}) {
                if (f == "MD5" && hex) continue;
                reset(h);
                fxhost::args a;
                std::vector<bytes> plain;
                // The size is rounded down to an even number, so that from_hex is given whole
                // pairs of digits only.
                const bytes decoded = fxhost::from_hex(std::string_view(
                    reinterpret_cast<const char*>(read.data()), read.size() & ~std::size_t{1}));
                const bytes used = hex ? decoded : read;
                // In each branch, a holds what the function is given and plain the bytes it should
                // arrive at, so the two must be changed together. Under the hexadecimal indicator
                // the message 00 is one zero byte; otherwise it is two characters.
                if (f == "SHA256HMACHEX" && place == 0) {
                    a.raw_char(c.length, data.data()).text("00");
                    plain = {used, hex ? bytes{0} : as_bytes("00")};
                } else if (f == "SHA256HMACHEX") {
                    a.bytes(long_key).raw_char(c.length, data.data());
                    plain = {long_key, used};
                    // The indicator used below marks both HMAC arguments as hexadecimal, so the
                    // long key is decoded as well, although it is the message's length that is on
                    // trial.
                    if (hex) plain[0] = fxhost::from_hex(std::string(130, 'a'));
                } else {
                    a.raw_char(c.length, data.data());
                    plain = {used};
                }
                // MD5 gets no numeric argument. For the others 0 means plain text; 1 marks the
                // text of SHA256HEX, and 3 both arguments of the HMAC.
                if (f != "MD5") a.number(hex ? (f == "SHA256HEX" ? 1.0 : 3.0) : 0.0);
                // An odd count is not hexadecimal.
                const bool fails = c.count < 0 || (hex && c.count % 2 != 0);
                fxhost::result r(1024, 0);
                // The function is called directly and not through call, which takes each length
                // from the bytes it is given and could not pass a length field of our own.
                const fx::status s = v.impl(k)(a.get(), r.get());
                const std::string at =
                    "length " + hex_number(static_cast<std::uint64_t>(c.length)) +
                    (f == "SHA256HMACHEX" ? place == 0 ? " (key)" : " (message)" : "") +
                    (hex ? ", hexadecimal" : "") + ": ";
                if (fails) {
                    // The length must still be 0, as it was on entry, and the loader must not have
                    // been reached.
                    g.expect(s == fx::status_invalid_input && h.ext.counters.loads == 0 &&
                                 h.ext.counters.refused_loads == 0 && r.buf().length == 0,
                             at + "not refused before any digest");
                    continue;
                }
                g.expect(s == fx::status_ok && r.bytes() == expected_answer(f, plain),
                         at + "not the digest of the first " + std::to_string(c.count) + " bytes");
            }
        }
    }
    g.report(t);
}

// Selects the rule for storing a result. The raw digests go by the padded rule, where a result
// whose length equals its capacity on entry is fixed and gets filled with blanks; the hexadecimal
// answers go by the sized rule, where the length ends as the number of characters stored.
bool padded_rule(const std::string& f) { return f == "MD5" || f == "SHA256"; }

// Every capacity from 0 to past 256, fixed and not, with a sentinel past the
// capacity; the padded rule fills a fixed result with blanks, the sized one
// never pads.
void check_capacities(tally& t, fxhost::host& h, const fxhost::module_view& v,
                      const std::string& f) {
    group_checks g(f + ": every capacity from 0 to " + std::to_string(largest_capacity) +
                   ", fixed and not, with a sentinel past it");
    const int k = v.find(f);
    const auto args = sample_arguments(f, 3, 3);
    const bytes want = expected_answer(f, args);
    const auto n = std::ssize(want);
    for (std::int64_t c = 0; c <= largest_capacity; ++c) {
        for (bool fixed : {false, true}) {
            // reserved past the capacity: the block holds the sentinel, and
            // no growth is needed.
            fxhost::result r(c, fixed ? c : 0, true, c + sentinel);
            const outcome o = call(h, v, k, args, nullptr, r, c + sentinel);
            // For MD5 with a fixed capacity of 20, 16 bytes are stored, 4 blanks follow, the
            // length is 20 and the 8 bytes after it keep their fill. With a capacity of 10 the
            // digest is cut to 10 bytes and there is nothing to pad. SHA256HEX with a fixed
            // capacity of 100 stores 64, sets the length to 64 and leaves bytes 64 to 99 alone.
            const std::int64_t stored = std::min(n, c);
            const bool pads = fixed && padded_rule(f);
            const std::int64_t length = pads ? c : stored;
            const std::string at = "capacity " + std::to_string(c) + (fixed ? " fixed" : "") + ": ";
            // The size of the block is checked along with the status, because the subspans below
            // reach to c + sentinel and would run past a shorter one.
            if (!g.expect(o.status == fx::status_ok && std::ssize(o.data) == c + sentinel,
                          at + "status " + hex_number(o.status, 8)))
                continue;
            const std::span<const std::uint8_t> d(o.data);
            g.expect(o.length == length, at + "length " + std::to_string(o.length) + ", expected " +
                                             std::to_string(length));
            g.expect(std::equal(want.begin(), want.begin() + stored, d.begin()),
                     at + "not the digest");
            // The stretch between the answer and the capacity has to hold blanks when padding
            // applies and the original fill when it does not, so a write beyond the reported
            // length shows even though it stays inside the capacity.
            g.expect(pads ? all_are(d.subspan(stored, c - stored), ' ')
                          : all_are(d.subspan(stored, c - stored), result_fill),
                     at + (pads ? "not blank-filled to the capacity" : "wrote past its result"));
            g.expect(all_are(d.subspan(c), result_fill), at + "wrote past the capacity");
            g.expect(r.grows().empty(), at + "grew a result that held enough");
        }
    }
    g.report(t);
}

// Lengths on entry other than 0 and the capacity, and capacities outside
// what a host passes (negative: nothing is held), under each rule.
void check_odd_results(tally& t, fxhost::host& h, const fxhost::module_view& v,
                       const std::string& f) {
    group_checks g(f + ": lengths on entry, negative capacities" +
                   (padded_rule(f) ? "" : ", growth failing"));
    const int k = v.find(f);
    const auto args = sample_arguments(f, 3, 3);
    const bytes want = expected_answer(f, args);
    const auto d = std::ssize(want);
    // One case: the result as it is before the call, then what is expected afterwards. The cases
    // name their fields in the order of declaration, as designated initializers require.
    // length_after and stored have no default and must be given; grow_to = 0 means that no growth
    // may be requested.
    struct odd {
        std::int64_t capacity, length;
        bool growable = true;
        std::int64_t reserved = 0;
        bool fail_grow = false;
        fx::status status = fx::status_ok;
        std::int64_t length_after, stored, blanks = 0;
        std::int64_t grow_to = 0, reserved_after = 0;
    };
    std::vector<odd> cases;
    if (padded_rule(f)) {
        // Only a length exactly equal to the capacity counts as fixed. With d = 16, capacity 20
        // and length 20 give 4 blanks and length 20, while capacity 24 and length 23 give length
        // 16 and no blanks. The same test holds for negative values: -1 with -1 stays -1, but
        // capacity -1 with length 5 ends at 0.
        cases = {
            {.capacity = d + 4, .length = 7, .length_after = d, .stored = d},
            {.capacity = d + 8, .length = d + 7, .length_after = d, .stored = d},
            {.capacity = d + 4, .length = d + 4, .length_after = d + 4, .stored = d, .blanks = 4},
            {.capacity = 8, .length = 3, .length_after = 8, .stored = 8},
            {.capacity = 8, .length = 30, .length_after = 8, .stored = 8},
            {.capacity = 0, .length = 5, .length_after = 0, .stored = 0},
            {.capacity = -1, .length = -1, .length_after = -1, .stored = 0},
            {.capacity = -1, .length = 5, .length_after = 0, .stored = 0},
            {.capacity = INT64_MIN, .length = INT64_MIN, .length_after = INT64_MIN, .stored = 0},
        };
    } else {
        const std::int64_t s = std::min<std::int64_t>(d, 64);
        // Without buf_ops the reserved size ends up equal to the capacity, even at -1. A refused
        // growth for capacity 5000 has asked for 1024, leaves the length at 17 and the data null,
        // yet reserved reads 1024. The last case also has growth set to fail, but 64 reserved
        // bytes are enough, so it must succeed without asking.
        cases = {
            {.capacity = 200,
             .length = 7,
             .growable = false,
             .length_after = s,
             .stored = s,
             .reserved_after = 200},
            {.capacity = 100,
             .length = 100,
             .length_after = s,
             .stored = s,
             .grow_to = 100,
             .reserved_after = 100},
            {.capacity = -1, .length = 0, .length_after = 0, .stored = 0},
            {.capacity = -1,
             .length = -1,
             .growable = false,
             .length_after = 0,
             .stored = 0,
             .reserved_after = -1},
            {.capacity = 5000,
             .length = 17,
             .fail_grow = true,
             .status = fx::status_grow_failed,
             .length_after = 17,
             .stored = 0,
             .grow_to = 1024,
             .reserved_after = 1024},
            {.capacity = 5000,
             .length = 0,
             .reserved = 64,
             .fail_grow = true,
             .length_after = s,
             .stored = s,
             .reserved_after = 64},
        };
    }
    for (const auto& c : cases) {
        fxhost::result r(c.capacity, c.length, c.growable, c.reserved);
        r.fail_grow = c.fail_grow;
        // Taken before the call, because a growth may replace the pointer and the request has to
        // name the old block.
        const std::uint8_t* before = r.buf().data;
        reset(h);
        fxhost::args a;
        for (const auto& x : args) a.bytes(x);
        const fx::status s = v.impl(k)(a.get(), r.get());
        const std::string at = "capacity " + std::to_string(c.capacity) + ", length " +
                               std::to_string(c.length) + (c.growable ? "" : ", no buf_ops") +
                               (c.fail_grow ? ", growth refused" : "") + ": ";
        g.expect(s == c.status, at + "status " + hex_number(s, 8));
        g.expect(r.buf().length == c.length_after, at + "length " + std::to_string(r.buf().length) +
                                                       ", expected " +
                                                       std::to_string(c.length_after));
        // The reserved size is compared for the sized rule alone; the cases of the padded rule
        // leave reserved_after at its default.
        if (!padded_rule(f))
            g.expect(r.buf().reserved == c.reserved_after,
                     at + "reserved " + std::to_string(r.buf().reserved) + ", expected " +
                         std::to_string(c.reserved_after));
        const auto& grows = r.grows();
        g.expect(c.grow_to == 0 ? grows.empty()
                                : grows.size() == 1 && grows[0].size == c.grow_to &&
                                      grows[0].data == before && grows[0].flags == fx::grow_flags,
                 at + "not the growth expected");
        // After a refused growth there is no block left to compare, so the null pointer is the
        // last thing checked.
        if (c.status != fx::status_ok) {
            g.expect(r.buf().data == nullptr, at + "the data is not null");
            continue;
        }
        // The block holds the capacity, or one byte when there is none.
        const auto held = r.bytes(std::max<std::int64_t>(c.capacity, 1));
        // The block must be at least as long as the answer and its blanks. The loop then goes
        // through the rest of it too, where the fill must be intact, and ends at the first byte
        // that differs.
        bool as_expected = std::ssize(held) >= c.stored + c.blanks;
        for (std::size_t i = 0; as_expected && i < held.size(); ++i) {
            const auto n = static_cast<std::int64_t>(i);
            as_expected = held[i] == (n < c.stored              ? want[i]
                                      : n < c.stored + c.blanks ? std::uint8_t{' '}
                                                                : result_fill);
        }
        g.expect(as_expected, at + "not the bytes the rule stores");
    }
    g.report(t);
}

// The growth of a sized result: the request is min(capacity, 64) bytes,
// rounded up to a step of 1024 and cut to the capacity; none when reserved
// holds it already; a result without buf_ops is taken to hold its capacity.
void check_growth(tally& t, fxhost::host& h, const fxhost::module_view& v, const std::string& f) {
    group_checks g(f + ": growth at and past the capacity");
    const int k = v.find(f);
    const auto args = sample_arguments(f, 3, 3);
    const bytes want = expected_answer(f, args);
    for (std::int64_t c : {0, 1, 63, 64, 65, 1023, 1024, 1025, 5000}) {
        // Reserved 63 is one byte short of a full answer and 64 just enough. Reserved c means the
        // whole capacity is there already; for a capacity of 0, 63 or 64 it repeats one of the
        // other values.
        for (std::int64_t reserved : {std::int64_t{0}, std::int64_t{63}, std::int64_t{64}, c}) {
            for (bool growable : {true, false}) {
                fxhost::result r(c, 0, growable, reserved);
                const std::uint8_t* before = r.buf().data;
                const outcome o = call(h, v, k, args, nullptr, r, std::min<std::int64_t>(c, 64));
                const std::int64_t stored = std::min<std::int64_t>(c, 64);
                // For capacity 5000, reserved 63 leads to a request for 1024 bytes and reserved 64
                // to none. For capacity 63 the answer is cut to 63 characters, so reserved 63 is
                // enough.
                const bool grows = growable && stored > reserved;
                // The answer needs at most 64 bytes, so a request rounds up to a single step of
                // 1024 and the capacity is the only other bound: 65 for a capacity of 65, 1024 for
                // 1025.
                const std::int64_t size = std::min<std::int64_t>(c, 1024);
                const std::string at = "capacity " + std::to_string(c) + ", reserved " +
                                       std::to_string(reserved) + (growable ? "" : ", no buf_ops") +
                                       ": ";
                if (!g.expect(o.status == fx::status_ok, at + "status " + hex_number(o.status, 8)))
                    continue;
                // The data read is at most 64 bytes, as long as the full answer, so going by its
                // end stays inside want.
                g.expect(
                    o.length == stored && std::equal(o.data.begin(), o.data.end(), want.begin()),
                    at + "not the first " + std::to_string(stored) + " characters");
                const auto& grow_calls = r.grows();
                if (grows) {
                    g.expect(grow_calls.size() == 1 && grow_calls[0].size == size &&
                                 grow_calls[0].flags == fx::grow_flags &&
                                 grow_calls[0].data == before,
                             at + "not one request for " + std::to_string(size) + " bytes");
                    g.expect(r.buf().reserved == size, at + "reserved not " + std::to_string(size));
                } else {
                    g.expect(grow_calls.empty(), at + "a growth request");
                    g.expect(r.buf().data == before, at + "the data moved");
                    // A result that can grow keeps its reserved size when no growth was needed;
                    // one without buf_ops has it set to the capacity.
                    const std::int64_t kept = growable ? reserved : c;
                    g.expect(r.buf().reserved == kept, at + "reserved not " + std::to_string(kept));
                }
            }
        }
    }
    g.report(t);
}

// The same digest computed after the stack and the result were written with
// different bytes, after a call with another input: a value not computed by
// this call shows as a wrong answer in one of them.
void check_poisoned(tally& t, fxhost::host& h, const fxhost::module_view& v, const std::string& f) {
    group_checks g(f + ": digests on a freshly poisoned stack, registers and result");
    const int k = v.find(f);
    const auto args = sample_arguments(f, 3, 3);
    // The same length with another seed: the earlier call takes inputs of the same size but has a
    // different answer, so reusing anything of it gives a wrong digest.
    const auto other = sample_arguments(f, 3, 4);
    const bytes want = expected_answer(f, args);
    for (std::uint8_t poison :
         {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0xA5}, std::uint8_t{0x20}}) {
        {
            // The inner block ends the life of this result before the one under test is built.
            fxhost::result r(1024, 0);
            call(h, v, k, other, nullptr, r, 0);
        }
        // The last argument fills the new result with the poison byte, where the other checks
        // leave the usual fill.
        fxhost::result r(1024, 0, true, 0, poison);
        reset(h);
        fxhost::args a;
        for (const auto& x : args) a.bytes(x);
        // This has to come after the result and the arguments are built, since building them uses
        // the same stretch of stack and would leave other values there.
        poison_stack(poison);
        const fx::status s = fxtool_poisoned_call(a.get(), r.get(), v.impl(k));
        // Copied at once, so that the value belongs to this call and not to a later one.
        const std::uint64_t clobbered = fxtool_clobbered;
        g.expect(s == fx::status_ok && r.bytes() == want,
                 "poisoned with " + hex_number(poison, 2) + ": not the digest");
        g.expect(clobbered == 0,
                 "a callee-saved register not given back (bits " + hex_number(clobbered, 16) + ")");
    }
    g.report(t);
}

// On a processor with AVX-512VL, "MD5" must run the AVX-512VL engine, as the
// library's rule says: only that engine writes xmm16-xmm31. A copy whose
// choice at bind is broken gives right answers, slowly, and only this shows
// it. Elsewhere the registers cannot be read, and the scalar engine is the
// only one there is.
void check_md5_engine(tally& t, fxhost::host& h, const fxhost::module_view& v) {
    // Where the rule picks another engine the check returns without opening a group, so nothing
    // about it appears in the report.
    if (fx::md5_engine_for(fx::read_cpu_flags()) != fx::md5_engine::avx512vl) return;
    group_checks g("MD5: the AVX-512VL engine on this processor");
    const int k = v.find("MD5");
    for (std::size_t n : {0, 3, 64, 1000}) {
        const auto args = sample_arguments("MD5", n, 5);
        fxhost::result r(1024, 0);
        reset(h);
        fxhost::args a;
        for (const auto& x : args) a.bytes(x);
        // One byte for each of the sixteen registers xmm16 to xmm31. A byte still at 0xFF counts
        // as unwritten, and one changed byte among the sixteen is enough to show that the engine
        // ran.
        std::uint8_t upper[16];
        const fx::status s = fxtool_upper_xmm_call(a.get(), r.get(), v.impl(k), upper);
        // The digest is tested as well, so an engine that runs but computes wrongly fails
        // separately from one that was not chosen.
        g.expect(s == fx::status_ok && r.bytes() == expected_answer("MD5", args),
                 std::to_string(n) + " bytes: not the digest");
        g.expect(std::any_of(std::begin(upper), std::end(upper),
                             [](std::uint8_t b) { return b != 0xFF; }),
                 std::to_string(n) + " bytes: the scalar engine ran");
    }
    g.report(t);
}

// Calls from several threads at once, each with inputs of its own: a
// function that keeps written state anywhere but on its own stack gives one
// of them a wrong answer.
void check_concurrent(tally& t, fxhost::host& h, const fxhost::module_view& v,
                      const std::string& f) {
    constexpr int threads = 4;
    constexpr int calls = 150;
    group_checks g(f + ": " + std::to_string(threads) + " threads at once");
    const int k = v.find(f);
    // The host is cleared once, before the threads start. They do not go through call, because its
    // reset would wipe the counters the other threads are still adding to.
    reset(h);
    std::vector<std::vector<std::vector<bytes>>> args(threads);
    std::vector<std::vector<bytes>> want(threads);
    // Inputs and answers are prepared on this thread, and the threads only read them, each from
    // its own row. With 150 calls per thread the seeds th * 1000 + i do not repeat; th = 1 and i =
    // 30 give the length (37 + 330) % 300 = 67.
    for (int th = 0; th < threads; ++th) {
        for (int i = 0; i < calls; ++i) {
            const auto n = static_cast<std::size_t>((th * 37 + i * 11) % 300);
            const auto seed = static_cast<std::uint32_t>(th * 1000 + i);
            args[static_cast<std::size_t>(th)].push_back(sample_arguments(f, n, seed));
            want[static_cast<std::size_t>(th)].push_back(
                expected_answer(f, args[static_cast<std::size_t>(th)].back()));
        }
    }
    // Each thread writes its own element and this thread reads them after the join, so no lock is
    // needed. The group is kept out of the threads for the same reason.
    std::array<int, threads> wrong{};
    std::vector<std::thread> pool;
    for (int th = 0; th < threads; ++th) {
        // The vectors are captured by reference, but th by value, since the loop changes it while
        // the thread is running.
        pool.emplace_back([&, th] {
            const auto u = static_cast<std::size_t>(th);
            for (int i = 0; i < calls; ++i) {
                const auto j = static_cast<std::size_t>(i);
                fxhost::args a;
                for (const auto& x : args[u][j]) a.bytes(x);
                fxhost::result r(1024, 0);
                if (v.impl(k)(a.get(), r.get()) != fx::status_ok || r.bytes() != want[u][j])
                    ++wrong[u];
            }
        });
    }
    // Joining comes before anything is read, and before args and want go out of scope with threads
    // still using them.
    for (auto& th : pool) th.join();
    for (int th = 0; th < threads; ++th)
        g.expect(wrong[static_cast<std::size_t>(th)] == 0,
                 "thread " + std::to_string(th) + ": " +
                     std::to_string(wrong[static_cast<std::size_t>(th)]) + " wrong answers");
    // Asked once the threads have ended; while calls are still under way the counters may rightly
    // be uneven.
    g.expect(h.ext.counters.balanced(), "the extension is not balanced");
    g.report(t);
}

// Runs f with the stack pointer moved down by 16 * steps bytes, so that a
// callee meets every position of rsp within 256 bytes across 16 steps.
[[gnu::noinline]] void at_stack_step(int steps, const std::function<void()>& f) {
    // Steps of 16 bytes keep the stack alignment that the 64-bit calling conventions ask for at a
    // call. The extra 16 make the block non-empty at step 0: step 0 takes 16 bytes, step 15 takes
    // 256.
    auto* gap = static_cast<volatile std::uint8_t*>(
        __builtin_alloca(static_cast<std::size_t>(16 * steps + 16)));
    gap[0] = 0;
    f();
    // Using the block after f has returned keeps it in place during the call, and keeps f from
    // being turned into a tail call with the block already released.
    asm volatile("" : : "r"(gap) : "memory");
}

// The dispatcher and every function called at each of those positions: code
// that uses the stack wrongly works at some positions and not at others.
void check_stack_positions(tally& t, fxhost::host& h, const fxhost::module_view& v,
                           const std::vector<std::string>& functions) {
    group_checks g("the dispatcher and the functions at 16 stack positions");
    for (int step = 0; step < 16; ++step) {
        // The calls have to be made inside this function object, because only what runs below
        // at_stack_step sees the moved stack pointer.
        at_stack_step(step, [&] {
            reset(h);
            const auto* c =
                static_cast<const fx::catalog_record*>(v.desc->dispatch(fx::request_catalog));
            const void* vector = v.desc->dispatch(fx::request_impl_vector);
            // The catalog must have the count and the very entries found when the module was
            // viewed; the vector is tested just for being there, and the calls below go through v.
            g.expect(c && c->count == v.count() && c->entries == v.catalog->entries && vector,
                     "step " + std::to_string(step) + ": the dispatcher's records");
            for (const auto& f : functions) {
                const auto args = sample_arguments(f, 3, 3);
                fxhost::result r(1024, 0);
                fxhost::args a;
                for (const auto& x : args) a.bytes(x);
                const fx::status s = v.impl(v.find(f))(a.get(), r.get());
                g.expect(s == fx::status_ok && r.bytes() == expected_answer(f, args),
                         "step " + std::to_string(step) + ": " + f + " not its digest");
            }
        });
    }
    g.report(t);
}

// A call matches if it went to the given group and slot with exactly these arguments and also
// carried the same group and slot in its hidden values. The count is compared before the
// arguments, so a call with more of them does not pass on its first few.
bool is_service_call(const fxhost::service_call& c, int group, int slot,
                     std::initializer_list<std::int64_t> args) {
    return !c.unexpected && c.group == group && c.slot == slot &&
           c.arg_count == static_cast<int>(args.size()) &&
           std::equal(args.begin(), args.end(), c.args.begin()) &&
           c.hidden_group == static_cast<std::uint64_t>(group) &&
           c.hidden_slot == static_cast<std::uint64_t>(slot);
}

// True if the given group is marked and the others are not. The marks have to be cleared with
// clear_group_used before the calls in question, or earlier ones would count.
bool only_group_used(const fxhost::host& h, int group) {
    const auto used = h.group_used();
    for (int i = 0; i < static_cast<int>(used.size()); ++i)
        if (used[static_cast<std::size_t>(i)] != (i == group ? 1 : 0)) return false;
    return true;
}

}  // namespace

void run_service_checks(tally& t, fxhost::host& h, const fx::module_desc* d) {
    group_checks g("host services: the math-error stub and the out-of-memory path");
    // What follows calls through both pointers, so without them there is one failed expectation
    // and an early end, with the group still reported.
    if (!g.expect(d && d->matherr_double && d->dispatch, "no math-error handler or dispatcher")) {
        g.report(t);
        return;
    }
    // Eight arguments, the last ones on the stack, each of its own bits.
    constexpr std::array<std::int64_t, 8> a = {
        0x1111111111111111, -2, 0x7FFFFFFFFFFFFFFF, INT64_MIN, 5, 0x0102030405060708, -7, 0x5A5A};
    reset(h);
    h.clear_group_used();
    // The handler is called through a type with eight integer arguments, so that the test can see
    // whether the stub passes on each of them unchanged. The step through void* allows the change
    // of function type.
    const auto probe =
        reinterpret_cast<fxhost::matherr_probe_fn>(reinterpret_cast<void*>(d->matherr_double));
    g.expect(probe(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]) == fxhost::matherr_mix(a),
             "the math-error stub does not return the host routine's value");
    const auto calls = h.service_calls();
    // The size is tested first, so calls[0] is not read from an empty list.
    g.expect(calls.size() == 1 &&
                 is_service_call(calls[0], 1, 2, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]}),
             "the math-error stub does not reach group 1, slot 2 with its eight arguments and "
             "the hidden group and slot");
    g.expect(only_group_used(h, 1), "the math-error stub marks other groups than 1");

    // The host's allocator refuses: both requests answer null and report
    // out of memory (1016) once each.
    reset(h);
    h.clear_group_used();
    h.fail_allocations = true;
    g.expect(d->dispatch(fx::request_catalog) == nullptr,
             "request 1 without memory does not answer null");
    g.expect(d->dispatch(fx::request_impl_vector) == nullptr,
             "request 2 without memory does not answer null");
    // Allocation is allowed again before the results are examined, so that the requests further
    // down get their memory.
    h.fail_allocations = false;
    const auto oom = h.service_calls();
    g.expect(oom.size() == 2 && is_service_call(oom[0], 39, 4, {1016, 0}) &&
                 is_service_call(oom[1], 39, 4, {1016, 0}),
             "no out-of-memory report (group 39, slot 4: 1016, 0) for each refused request");
    g.expect(only_group_used(h, 39), "the out-of-memory report marks other groups than 39");
    // The host's list includes requests it refused, so two are expected here although neither got
    // any memory.
    const auto asked = h.allocations();
    g.expect(asked.size() == 2 && std::all_of(asked.begin(), asked.end(),
                                              [](const fxhost::allocation& x) {
                                                  return x.flags == fx::alloc_flags;
                                              }),
             "not one allocation with flags " + hex_number(fx::alloc_flags, 4) + " per request");
    // With memory: one block each, of the record's size.
    reset(h);
    const auto* catalog = static_cast<const fx::catalog_record*>(d->dispatch(fx::request_catalog));
    // If the catalog is missing, a count of 0 keeps the size comparison below well defined, and
    // that comparison then fails in its place.
    const int count = catalog ? catalog->count : 0;
    g.expect(d->dispatch(fx::request_impl_vector) != nullptr, "request 2 answers null");
    const auto given = h.allocations();
    // The vector takes 8 bytes per function and 8 more: with 4 functions, 4 * 8 + 8 = 40. The list
    // was cleared above, so exactly these two blocks may be in it.
    g.expect(given.size() == 2 && given[0].size == sizeof(fx::catalog_record) &&
                 given[1].size == static_cast<std::uint64_t>(count) * 8 + 8 &&
                 given[0].flags == fx::alloc_flags && given[1].flags == fx::alloc_flags,
             "the requests do not allocate " + std::to_string(sizeof(fx::catalog_record)) +
                 " and 8 + 8 per function bytes");
    g.expect(h.service_calls().empty(), "a service call while memory was there");
    g.report(t);
    // Leaves the host cleared, so that the logs of these requests do not reach the next check.
    reset(h);
}

void run_provider_checks(tally& t, fxhost::host& h, const fxhost::library& lib,
                         const fxhost::module_view& v, const std::vector<std::string>& functions) {
    // MD5 is not part of this check, so with no other function in the list there is nothing to
    // try, and the library need not be bound again. An empty list ends here too.
    if (std::none_of(functions.begin(), functions.end(),
                     [](const std::string& f) { return f != "MD5"; }))
        return;
    group_checks g("a context without a provider service");
    // The provider has to be withheld before the library is bound again, so that the binding takes
    // place without it.
    h.withhold_provider(true);
    h.bind(lib);
    for (const auto& f : functions) {
        if (f == "MD5") continue;
        reset(h);
        fxhost::args a;
        a.text("abc");
        if (f == "SHA256HMACHEX") a.text("message");
        fxhost::result r(5000, 0);
        const fx::status s = v.impl(v.find(f))(a.get(), r.get());
        const std::string at = f + ": ";
        // SHA256 reports the missing provider through a host service and fails with a status of
        // its own, while the two hexadecimal functions return the invalid-input status and call no
        // service.
        const bool sha = f == "SHA256";
        g.expect(s == (sha ? fx::status_digest_failed : fx::status_invalid_input),
                 at + "status " + hex_number(s, 8));
        // The whole capacity is looked at, not just the room for an answer, so a write anywhere in
        // it shows.
        g.expect(r.buf().length == 0 && r.grows().empty() && all_are(r.bytes(5000), result_fill),
                 at + "the result was touched");
        g.expect(h.ext.counters.loads == 0 && h.ext.counters.refused_loads == 0 &&
                     h.ext.counters.bad_loads == 0,
                 at + "the extension's loader was reached");
        const auto calls = h.service_calls();
        g.expect(sha ? calls.size() == 1 && is_service_call(calls[0], 39, 70, {740, 274})
                     : calls.empty(),
                 at + (sha ? "no extension-unavailable error (740, 274)" : "a service call"));
        g.expect(h.messages().empty(), at + "a host message");
    }
    // Provider first, then the binding, as above: the caller gets the library back in working
    // order.
    h.withhold_provider(false);
    h.bind(lib);
    g.report(t);
}

void run_entry_checks(tally& t, const fxhost::library& lib) {
    const auto entry = lib.pe_entry_point();
    // A library without such an entry point has nothing to check, and no group is opened for it.
    if (!entry) return;
    group_checks g("the DLL's load-time entry");
    // The values Windows passes to a DLL: 1 for process attach, 2 and 3 for thread attach and
    // detach, 0 for process detach. Detach comes last, as it would in a real process.
    for (std::uint32_t reason : {1u, 2u, 3u, 0u})
        g.expect(entry(lib.native_handle(), reason, nullptr) == 1,
                 "notification " + std::to_string(reason) + " not answered 1");
    g.report(t);
}

// v must view a library that is already bound to h, since nothing here binds it. The names in
// functions decide which checks run.
void run_path_checks(tally& t, fxhost::host& h, const fxhost::module_view& v,
                     const std::vector<std::string>& functions) {
    check_stack_positions(t, h, v, functions);
    for (const auto& f : functions) {
        check_lengths(t, h, v, f);
        if (f != "SHA256") check_length_fields(t, h, v, f);
        if (f == "SHA256HEX" || f == "SHA256HMACHEX") {
            check_hex_lengths(t, h, v, f);
            check_odd_digit_counts(t, h, v, f);
        }
        check_capacities(t, h, v, f);
        check_odd_results(t, h, v, f);
        // Growth belongs to the sized rule; for the padded one check_odd_results already expects
        // that no growth is requested.
        if (!padded_rule(f)) check_growth(t, h, v, f);
        check_poisoned(t, h, v, f);
        check_concurrent(t, h, v, f);
        if (f == "MD5") check_md5_engine(t, h, v);
    }
}

}  // namespace fxtool
