// The digest functions of the built libraries, called through the stand-in
// host with arguments, result descriptors and extension faults made by the
// fuzzer, checked against the platform's digests and the input rules' models: the fault's
// step, status and load number, growth failure, fixed or not, reserved, and
// capacities from the most negative up to 64 Ki. Also checks that every
// extension use is given back.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blackbox/limits.hpp"
#include "fuzz/models.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/catalogue.hpp"
#include "host/calls/conversions.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "reference/platform_digest.hpp"

namespace {

struct loaded {
    fxhost::library digest = fxhost::library::load("fxdigest");
    fxhost::library md5 = fxhost::library::load("fxhsum");
    fxhost::host digest_host, md5_host;
    fxhost::module_view digest_mod = fxhost::open_module(digest_host, digest);
    fxhost::module_view md5_mod = fxhost::open_module(md5_host, md5);
};

loaded& libraries() {
    static loaded l;
    return l;
}

struct reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::vector<std::uint8_t> bytes(std::size_t k) {
        k = k < n ? k : n;
        std::vector<std::uint8_t> v(p, p + k);
        p += k;
        n -= k;
        return v;
    }
};

std::string sha256_hex(const std::vector<std::uint8_t>& m) {
    return fxhost::to_hex(fxref::sha256(m));
}

std::string hmac_hex(const std::vector<std::uint8_t>& key, std::vector<std::uint8_t> message) {
    if (message.size() > fxlimits::hmac_message_limit) message.resize(fxlimits::hmac_message_limit);
    return fxhost::to_hex(fxref::hmac_sha256(key, message));
}

// A numeric argument as the fuzzer chose it: kept alive for the call.
struct numeric {
    double value = 0;
    bool null = false;
};

numeric make_numeric(reader& in) {
    numeric x;
    const std::uint8_t kind = in.byte() % 6;
    switch (kind) {
        case 0:
            x.null = true;
            break;
        case 1:
            x.value = std::bit_cast<double>(fxhost::missing_value_bits | in.byte());
            break;
        case 2:
            x.value = static_cast<double>(in.byte() % 5);
            break;
        case 3:
            x.value = (in.byte() - 128) / 16.0;
            break;
        default: {
            std::uint64_t bits = 0;
            const auto raw = in.bytes(8);
            if (!raw.empty()) std::memcpy(&bits, raw.data(), raw.size());
            x.value = std::bit_cast<double>(bits);
        }
    }
    return x;
}

void push(fxhost::args& a, const numeric& x) {
    if (x.null)
        a.null_number();
    else
        a.number_bits(std::bit_cast<std::uint64_t>(x.value));
}

// The fault of the stand-in extension, as the fuzzer chose it.
fxhost::ext_faults make_fault(reader& in) {
    fxhost::ext_faults f;
    const std::uint8_t b = in.byte();
    f.fail_at = static_cast<fxhost::ext_step>(b % 5);
    f.create_leaves_object = b & 8;
    f.create_gives_no_object = (b & 0x30) == 0x30;
    if (b & 0x40) f.final_length = in.byte();
    f.on_load = in.byte() % 4;
    std::uint32_t st = 0;
    for (int i = 0; i < 4; ++i) st = st << 8 | in.byte();
    // A failing step that reports success is a host lying about work it did
    // not do (a final that wrote no digest); nothing can check that.
    f.status = st != 0 ? st : 1;
    return f;
}

// Whether a function that runs `cycles` digest cycles meets the fault.
bool fails(const fxhost::ext_faults& f, int cycles) {
    return f.any() && cycles > 0 && (f.on_load == 0 || f.on_load <= cycles);
}

// Any capacity below 2^31 that a result can be made with: around the digest
// sizes, up to 64 Ki, or negative down to the most negative 64-bit number.
std::int64_t make_capacity(reader& in) {
    switch (in.byte() % 4) {
        case 0:
            return in.byte() % 80;
        case 1:
            return (std::int64_t{in.byte()} << 8 | in.byte()) + (in.byte() & 1);
        case 2:
            return -1 - in.byte();
        default: {
            std::uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v = v << 8 | in.byte();
            return -1 - static_cast<std::int64_t>(v >> 1);
        }
    }
}

// The message "SHA256" gives for a fault, or empty when it raises the extension-unavailable error.
std::string sha256_message(const fxhost::ext_faults& f) {
    using fxhost::ext_step;
    if (f.fail_at == ext_step::load) return "";
    if (f.fail_at == ext_step::create || f.create_gives_no_object)
        return "SHA256 not available. QEL/SECURE not installed?";
    if (f.fail_at == ext_step::update)
        return "Digest update failed: " + std::to_string(static_cast<std::int32_t>(f.status));
    const std::int32_t v = f.fail_at == ext_step::final ? static_cast<std::int32_t>(f.status) : -1;
    return "Digest finalization failed: " + std::to_string(v);
}

void check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    loaded& l = libraries();
    reader in{data, size};
    const std::uint8_t selector = in.byte();
    const std::uint8_t shape = in.byte();
    const std::int64_t capacity = make_capacity(in);
    const bool fixed = shape & 1;
    const bool growable = shape & 2;
    const bool fail_grow = shape & 8;
    const std::int64_t reserved =
        growable && (shape & 16) && capacity > 0 ? in.byte() % (capacity + 1) : 0;
    const fxhost::ext_faults f = make_fault(in);

    fxhost::result r(capacity, fixed ? capacity : (shape & 32 ? 7 : 0), growable, reserved);
    r.fail_grow = fail_grow;
    fxhost::args a;
    std::optional<std::string> want;  // the text or bytes the result must hold, unless failure
    fx::status want_status = fx::status_ok;
    fx::func_impl impl = nullptr;
    int cycles = 1;  // digest cycles the call runs when nothing fails

    switch (selector % 4) {
        case 0: {  // MD5: compared byte for byte with the platform's
            const auto text = in.bytes(in.n);
            a.bytes(text);
            const auto d = fxref::md5(text);
            want = std::string(d.begin(), d.end());
            impl = l.md5_mod.impl(1);
            break;
        }
        case 1: {  // SHA256
            const auto text = in.bytes(in.n);
            a.bytes(text);
            const auto d = fxref::sha256(text);
            want = std::string(d.begin(), d.end());
            impl = l.digest_mod.impl(1);
            break;
        }
        case 2: {  // SHA256HEX
            const bool with_indicator = shape & 4;
            const numeric x = with_indicator ? make_numeric(in) : numeric{};
            const auto text = in.bytes(in.n);
            a.bytes(text);
            if (with_indicator) push(a, x);
            const bool hex =
                with_indicator && (fxfuzz::model_indicator(x.null ? nullptr : &x.value, 1) & 1);
            if (!hex) {
                want = sha256_hex(text);
            } else if (auto decoded = fxfuzz::model_hex(text.data(), text.size())) {
                want = sha256_hex(*decoded);
            } else {
                want_status = fx::status_invalid_input;
                cycles = 0;
            }
            impl = l.digest_mod.impl(2);
            break;
        }
        default: {  // SHA256HMACHEX
            const bool with_indicator = shape & 4;
            const numeric x = with_indicator ? make_numeric(in) : numeric{};
            const std::size_t key_length = in.byte() * 2u;
            auto key = in.bytes(key_length);
            auto message = in.bytes(in.n);
            a.bytes(key);
            a.bytes(message);
            if (with_indicator) push(a, x);
            const unsigned v =
                with_indicator ? fxfuzz::model_indicator(x.null ? nullptr : &x.value, 3) : 0;
            std::optional<std::vector<std::uint8_t>> k = key, m = message;
            if (v & 2) k = fxfuzz::model_hex(key.data(), key.size());
            if (v & 1) m = fxfuzz::model_hex(message.data(), message.size());
            if (k && m) {
                want = hmac_hex(*k, *m);
                cycles = k->size() > 64 ? 3 : 2;
            } else {
                want_status = fx::status_invalid_input;
                cycles = 0;
            }
            impl = l.digest_mod.impl(3);
            break;
        }
    }
    const int function = selector % 4;
    if (function != 0) {
        l.digest_host.ext.faults = f;
        l.digest_host.ext.counters.reset();
        l.digest_host.clear_recordings();
        if (fails(f, cycles))
            want_status = function == 1 ? fx::status_digest_failed : fx::status_invalid_input;
    }
    const bool binary = function < 2;
    const std::int64_t length_before = r.buf().length;
    const std::int64_t smaller = std::min<std::int64_t>(capacity, want ? want->size() : 0);
    const std::int64_t stored = smaller > 0 ? smaller : 0;
    // The sized rule grows the block when it holds fewer than it stores.
    if (want_status == fx::status_ok && !binary && growable && fail_grow && smaller > reserved)
        want_status = fx::status_grow_failed;

    const fxhost::recording_scope recording(function == 0 ? l.md5_host : l.digest_host);
    const fx::status s = impl(a.get(), r.get());
    check(s == want_status);
    if (s == fx::status_grow_failed) {
        check(r.buf().data == nullptr && r.buf().length == length_before && r.grows().size() == 1);
    } else if (s != fx::status_ok) {
        check(r.buf().length == length_before && r.grows().empty());
        check(r.bytes(1) == std::vector<std::uint8_t>{fxhost::result_fill});
    } else {
        const bool padded_fixed = binary && length_before == capacity;
        check(r.buf().length == (padded_fixed ? capacity : stored));
        const auto held = r.bytes(stored);
        check(held.size() == static_cast<std::size_t>(stored));
        check(stored == 0 || std::memcmp(held.data(), want->data(), held.size()) == 0);
        if (padded_fixed) {
            const auto all = r.bytes(capacity);
            for (std::int64_t i = stored; i < capacity; ++i) check(all[i] == ' ');
        }
        if (stored == 0) check(r.bytes(1) == std::vector<std::uint8_t>{fxhost::result_fill});
    }
    if (function == 1 && s != fx::status_ok) {
        const std::string said = sha256_message(f);
        const auto messages = l.digest_host.messages();
        const auto calls = l.digest_host.service_calls();
        if (said.empty())
            check(messages.empty() && calls.size() == 1 &&
                  calls[0].args[0] == fxlimits::ext_unavailable_code &&
                  calls[0].args[1] == fxlimits::ext_unavailable_detail);
        else
            check(calls.empty() && messages.size() == 1 && messages[0].text() == said);
    } else if (function != 0) {
        check(l.digest_host.messages().empty() && l.digest_host.service_calls().empty());
    }
    const fxhost::extension& ext = l.digest_host.ext;
    check(ext.counters.balanced() && ext.counters.bad_calls == 0 && ext.counters.bad_loads == 0);
    return 0;
}
