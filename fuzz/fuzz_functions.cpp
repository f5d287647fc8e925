// The digest functions of the built libraries, called through the stand-in
// host with arguments and result descriptors made by the fuzzer (inside the
// records' data model), checked against OpenSSL and the input rules' models.
// Also checks that every extension use is given back.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/models.hpp"
#include "host/host.hpp"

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

std::string hex_upper(const std::uint8_t* d, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string sha256_hex(const std::vector<std::uint8_t>& m) {
    std::uint8_t d[32];
    unsigned n = 0;
    EVP_Digest(m.data(), m.size(), d, &n, EVP_sha256(), nullptr);
    return hex_upper(d, 32);
}

std::string hmac_hex(const std::vector<std::uint8_t>& key, std::vector<std::uint8_t> message) {
    if (message.size() > 960) message.resize(960);
    std::uint8_t d[32];
    unsigned n = 0;
    static const std::uint8_t none = 0;
    HMAC(EVP_sha256(), key.empty() ? &none : key.data(), static_cast<int>(key.size()),
         message.data(), message.size(), d, &n);
    return hex_upper(d, 32);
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
    const std::int64_t capacity = in.byte() % 80;
    const bool fixed = shape & 1;
    const bool growable = shape & 2;

    fxhost::result r(capacity, fixed ? capacity : 0, growable, 0);
    fxhost::args a;
    std::optional<std::string> want;  // the text or bytes the result must hold, unless failure
    fx::status want_status = fx::status_ok;
    fx::func_impl impl = nullptr;

    switch (selector % 4) {
        case 0: {  // MD5: compared byte for byte with OpenSSL
            const auto text = in.bytes(in.n);
            a.bytes(text);
            std::uint8_t d[16];
            unsigned n = 0;
            EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
            want = std::string(reinterpret_cast<char*>(d), 16);
            impl = l.md5_mod.impl(1);
            l.md5_host.bind(l.md5);
            break;
        }
        case 1: {  // SHA256
            const auto text = in.bytes(in.n);
            a.bytes(text);
            std::uint8_t d[32];
            unsigned n = 0;
            EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
            want = std::string(reinterpret_cast<char*>(d), 32);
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
            if (k && m)
                want = hmac_hex(*k, *m);
            else
                want_status = fx::status_invalid_input;
            impl = l.digest_mod.impl(3);
            break;
        }
    }
    if (selector % 4 != 0) l.digest_host.bind(l.digest);

    const std::int64_t length_before = r.buf().length;
    const fx::status s = impl(a.get(), r.get());
    check(s == want_status);
    if (s != fx::status_ok) {
        check(r.buf().length == length_before && r.grows().empty());
    } else {
        const bool binary = selector % 4 < 2;
        const auto stored = static_cast<std::int64_t>(want->size()) < capacity
                                ? static_cast<std::int64_t>(want->size())
                                : capacity;
        check(r.buf().length == (binary && fixed ? capacity : stored));
        const auto held = r.bytes(stored);
        check(stored == 0 || std::memcmp(held.data(), want->data(), held.size()) == 0);
        if (binary && fixed) {
            const auto all = r.bytes(capacity);
            for (std::int64_t i = stored; i < capacity; ++i) check(all[i] == ' ');
        }
    }
    check(l.digest_host.ext.balanced());
    return 0;
}
