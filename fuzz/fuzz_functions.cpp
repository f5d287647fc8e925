// Every function of the built libraries, as its row of the black-box suite
// (blackbox/functions.hpp) describes it, called through the stand-in host
// with arguments, result descriptors and extension faults made by the
// fuzzer, and checked against the platform's digests and the input rules'
// models: the fault's step, status and load number, growth failure, fixed or
// not, reserved, and capacities from the most negative up to 64 Ki. Also
// checks that every extension use is given back. The functions are the
// libraries' catalogues, so a function with a row is fuzzed as it is added.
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

#include "blackbox/catalogues.hpp"
#include "blackbox/functions.hpp"
#include "blackbox/limits.hpp"
#include "fuzz/models.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/catalogue.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
using blackbox::function_descriptor;

// A library bound to a host of its own.
struct bound_library {
    explicit bound_library(std::string_view name)
        : lib(standin::library::load(name)), mod(standin::open_module(host, lib)) {}
    standin::library lib;
    standin::host host;
    standin::module_view mod;
};

// One function of a bound library, with its row.
struct target {
    const function_descriptor* row;
    bound_library* library;
    fx::func_impl impl;
    bool reports_messages;
};

struct loaded {
    std::vector<std::unique_ptr<bound_library>> libraries;
    std::vector<target> targets;  // in the catalogues' order
};

// Whether the function tells the host of its extension's failures in
// messages (the rest fail quietly).
bool reports_messages(const function_descriptor& row) {
    if (!row.faults) return false;
    const auto faults = row.faults();
    return std::any_of(faults.begin(), faults.end(),
                       [](const blackbox::fault& x) { return x.message != nullptr; });
}

// The default argument is evaluated where check is called, so the line printed is the caller's.
// Unlike assert, this stays active when NDEBUG is defined.
void check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

loaded load_catalogues() {
    loaded l;
    for (const auto& catalogue : blackbox::catalogues) {
        auto& b = *l.libraries.emplace_back(std::make_unique<bound_library>(catalogue.module));
        for (const auto& entry : catalogue.functions) {
            const function_descriptor* row = blackbox::descriptor_for(entry.name);
            const int k = b.mod.find(entry.name);
            if (!row || k == 0) {
                std::fprintf(stderr, "%s: no row, or not in the bound library\n", entry.name);
                std::abort();
            }
            l.targets.push_back({row, &b, b.mod.impl(k), reports_messages(*row)});
        }
    }
    check(!l.targets.empty());
    return l;
}

loaded& libraries() {
    static loaded l = load_catalogues();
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
    bytes take(std::size_t k) {
        k = k < n ? k : n;
        bytes v(p, p + k);
        p += k;
        n -= k;
        return v;
    }
};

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
            x.value = std::bit_cast<double>(standin::missing_value_bits | in.byte());
            break;
        case 2:
            x.value = static_cast<double>(in.byte() % 5);
            break;
        case 3:
            x.value = (in.byte() - 128) / 16.0;
            break;
        default: {
            std::uint64_t bits = 0;
            const auto raw = in.take(8);
            if (!raw.empty()) std::memcpy(&bits, raw.data(), raw.size());
            x.value = std::bit_cast<double>(bits);
        }
    }
    return x;
}

void push(standin::args& a, const numeric& x) {
    if (x.null)
        a.null_number();
    else
        a.number_bits(std::bit_cast<std::uint64_t>(x.value));
}

// The fault of the stand-in extension, as the fuzzer chose it.
standin::ext_faults make_fault(reader& in) {
    standin::ext_faults f;
    const std::uint8_t b = in.byte();
    f.fail_at = static_cast<standin::ext_step>(b % 5);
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
bool fails(const standin::ext_faults& f, int cycles) {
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
            // v >> 1 is at most 2^63 - 1, so the subtraction ends at the most negative number
            // without overflowing.
            return -1 - static_cast<std::int64_t>(v >> 1);
        }
    }
}

// The message a function that reports them gives for a fault past loading.
std::string sha256_message(const standin::ext_faults& f) {
    using standin::ext_step;
    if (f.fail_at == ext_step::load) return "";
    if (f.fail_at == ext_step::create || f.create_gives_no_object)
        return "SHA256 not available. QEL/SECURE not installed?";
    if (f.fail_at == ext_step::update)
        return "Digest update failed: " + std::to_string(static_cast<std::int32_t>(f.status));
    const std::int32_t v = f.fail_at == ext_step::final ? static_cast<std::int32_t>(f.status) : -1;
    return "Digest finalization failed: " + std::to_string(v);
}

// The result descriptor as the fuzzer chose it.
struct result_shape {
    std::int64_t capacity = 0;
    std::int64_t length = 0;  // on entry
    bool growable = false;
    bool fail_grow = false;
    std::int64_t reserved = 0;
    bool with_indicator = false;  // for a function that takes one
};

result_shape make_shape(reader& in) {
    const std::uint8_t shape = in.byte();
    result_shape r;
    r.capacity = make_capacity(in);
    const bool fixed = shape & 1;
    r.growable = shape & 2;
    r.with_indicator = shape & 4;
    r.fail_grow = shape & 8;
    r.reserved = r.growable && (shape & 16) && r.capacity > 0 ? in.byte() % (r.capacity + 1) : 0;
    r.length = fixed ? r.capacity : (shape & 32 ? 7 : 0);
    return r;
}

// The arguments of one call: the indicator first drawn (where the function
// takes one and the shape asks for it), then each character argument but
// the last of up to 510 bytes, and the last of the rest.
struct call_input {
    standin::args args;
    std::vector<bytes> texts;
    bool with_indicator = false;
    numeric indicator;
};

call_input make_input(reader& in, const function_descriptor& row, const result_shape& shape) {
    call_input c;
    c.with_indicator = row.indicator_bits() != 0 && shape.with_indicator;
    if (c.with_indicator) c.indicator = make_numeric(in);
    for (int i = 0; i < row.texts; ++i) {
        const bool last = i + 1 == row.texts;
        c.texts.push_back(in.take(last ? in.n : in.byte() * 2u));
        c.args.bytes(c.texts.back());
    }
    if (c.with_indicator) push(c.args, c.indicator);
    return c;
}

// Digest cycles a successful call runs on the extension.
int digest_cycles(const function_descriptor& row, const std::vector<bytes>& texts) {
    if (!row.uses_extension) return 0;
    // A key over one block is digested first.
    if (row.digest == blackbox::digest_kind::hmac_sha256) return texts.front().size() > 64 ? 3 : 2;
    return 1;
}

// What the call must give: its status, and what the result must hold when
// it succeeds.
struct expectation {
    fx::status status = fx::status_ok;
    bytes answer;
    bool faulted = false;  // the extension's fault is met
};

expectation expect_of(const function_descriptor& row, const call_input& c,
                      const standin::ext_faults& f, const result_shape& shape) {
    expectation e;
    const unsigned read_as_hex =
        c.with_indicator ? fxfuzz::model_indicator(c.indicator.null ? nullptr : &c.indicator.value,
                                                   row.indicator_bits())
                         : 0;
    std::vector<bytes> read = c.texts;
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (!(read_as_hex & static_cast<unsigned>(row.hex_bits[i]))) continue;
        auto decoded = fxfuzz::model_hex(read[i].data(), read[i].size());
        // Input that cannot be read fails before any digest.
        if (!decoded) {
            e.status = fx::status_invalid_input;
            return e;
        }
        read[i] = std::move(*decoded);
    }
    e.answer = blackbox::reference_answer(row, read);
    e.faulted = fails(f, digest_cycles(row, read));
    if (e.faulted) {
        e.status = row.extension_failure;
        return e;
    }
    // The sized rule grows the block when it holds fewer than it stores.
    const std::int64_t stored = std::min<std::int64_t>(shape.capacity, std::ssize(e.answer));
    if (row.rule == blackbox::storing::sized && shape.growable && shape.fail_grow &&
        stored > shape.reserved)
        e.status = fx::status_grow_failed;
    return e;
}

void check_result(const function_descriptor& row, const standin::result& r,
                  const result_shape& shape, const expectation& e, fx::status s) {
    if (s == fx::status_grow_failed) {
        check(r.buf().data == nullptr && r.buf().length == shape.length && r.grows().size() == 1);
        return;
    }
    if (s != fx::status_ok) {
        check(r.buf().length == shape.length && r.grows().empty());
        check(r.bytes(1) == bytes{standin::result_fill});
        return;
    }
    const std::int64_t stored =
        std::max<std::int64_t>(0, std::min<std::int64_t>(shape.capacity, std::ssize(e.answer)));
    const bool padded_fixed =
        row.rule == blackbox::storing::padded && shape.length == shape.capacity;
    check(r.buf().length == (padded_fixed ? shape.capacity : stored));
    const auto held = r.bytes(stored);
    check(held.size() == static_cast<std::size_t>(stored));
    check(std::equal(held.begin(), held.end(), e.answer.begin()));
    if (padded_fixed) {
        const auto all = r.bytes(shape.capacity);
        for (std::int64_t i = stored; i < shape.capacity; ++i) check(all[i] == ' ');
    }
    if (stored == 0) check(r.bytes(1) == bytes{standin::result_fill});
}

// What the host was told: the extension-unavailable error or the message
// of the fault met, where the function reports them, and nothing otherwise.
void check_reports(const target& t, const standin::host& h, const standin::ext_faults& f,
                   const expectation& e) {
    const auto messages = h.messages();
    const auto calls = h.service_calls();
    if (!e.faulted) {
        check(messages.empty() && calls.empty());
    } else if (t.row->raises_unavailable && f.fail_at == standin::ext_step::load) {
        check(messages.empty() && calls.size() == 1 &&
              calls[0].args[0] == fxlimits::ext_unavailable_code &&
              calls[0].args[1] == fxlimits::ext_unavailable_detail);
    } else if (t.reports_messages) {
        check(calls.empty() && messages.size() == 1 && messages[0].text() == sha256_message(f));
    } else {
        check(messages.empty() && calls.empty());
    }
    check(h.ext.counters.balanced() && h.ext.counters.bad_calls == 0 &&
          h.ext.counters.bad_loads == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    loaded& l = libraries();
    reader in{data, size};
    const target& t = l.targets[in.byte() % l.targets.size()];
    const function_descriptor& row = *t.row;
    const result_shape shape = make_shape(in);
    const standin::ext_faults f = row.uses_extension ? make_fault(in) : standin::ext_faults{};
    call_input c = make_input(in, row, shape);
    const expectation e = expect_of(row, c, f, shape);

    standin::host& h = t.library->host;
    h.ext.faults = f;
    h.ext.counters.reset();
    h.clear_recordings();
    standin::result r(shape.capacity, shape.length, shape.growable, shape.reserved);
    r.fail_grow = shape.fail_grow;
    const standin::recording_scope recording(h);
    const fx::status s = t.impl(c.args.get(), r.get());
    check(s == e.status);
    check_result(row, r, shape, e, s);
    check_reports(t, h, f, e);
    return 0;
}
