#include "tools/check_faults.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/arguments.hpp"
#include "host/result.hpp"
#include "tools/check_cases.hpp"
#include "tools/format.hpp"

namespace fxtool {

namespace {

// What a function must do when the digest extension or the result fails.
struct fault {
    const char* label;
    fxhost::ext_step step = fxhost::ext_step::none;
    fx::status ext_status = 0x0BAD;
    bool leaves_object = false;
    std::uint64_t final_length = 0;
    int on_load = 0;  // 0: every load
    bool fail_grow = false;
    // SHA256's host message (without its "%1z"), or null for none.
    const char* message = nullptr;
};

std::vector<fault> faults_for(const std::string& function) {
    using fxhost::ext_step;
    if (function == "SHA256")
        return {
            {"extension refused", ext_step::load},
            {"digest object refused", ext_step::create, 0x0BAD, false, 0, 0, false,
             "SHA256 not available. QEL/SECURE not installed?"},
            {"digest object refused, one left", ext_step::create, 0x0BAD, true, 0, 0, false,
             "SHA256 not available. QEL/SECURE not installed?"},
            {"update failing with 7", ext_step::update, 7, false, 0, 0, false,
             "Digest update failed: 7"},
            {"final failing with -2", ext_step::final, 0xFFFFFFFE, false, 0, 0, false,
             "Digest finalization failed: -2"},
            {"final reporting 31 bytes", ext_step::none, 0x0BAD, false, 31, 0, false,
             "Digest finalization failed: -1"},
        };
    std::vector<fault> f = {
        {"extension refused", ext_step::load},
        {"digest object refused", ext_step::create},
        {"digest object refused, one left", ext_step::create, 0x0BAD, true},
        {"update failing", ext_step::update},
        {"final failing", ext_step::final},
        {"final reporting 31 bytes", ext_step::none, 0x0BAD, false, 31},
        {"growth failing", ext_step::none, 0x0BAD, false, 0, 0, true},
    };
    if (function == "SHA256HMACHEX") {
        // A key over 64 bytes is digested first: three uses of the extension.
        f.push_back({"the inner digest failing", ext_step::update, 0x0BAD, false, 0, 2});
        f.push_back({"the outer digest failing", ext_step::final, 0x0BAD, false, 0, 3});
    }
    return f;
}

void run_fault(group_checks& g, fxhost::host& h, const fxhost::module_view& v,
               const std::string& function, const fault& f) {
    const int k = v.find(function);
    if (!g.expect(k != 0, "no function " + function)) return;
    reset(h);
    h.ext.fail_at = f.step;
    h.ext.fail_status = f.ext_status;
    h.ext.create_leaves_object = f.leaves_object;
    h.ext.final_length_override = f.final_length;
    h.ext.fail_on_load_number = f.on_load;
    fxhost::args a;
    a.text(std::string(function == "SHA256HMACHEX" ? 100 : 1, 'k'));
    if (function == "SHA256HMACHEX") a.text("message");
    fxhost::result r(1024, 0);
    r.fail_grow = f.fail_grow;
    const fx::result_buf before = r.buf();
    const fx::status s = v.impl(k)(a.get(), r.get());

    const std::string at = std::string(f.label) + ": ";
    const fx::status expected = f.fail_grow            ? fx::status_grow_failed
                                : function == "SHA256" ? fx::status_digest_failed
                                                       : fx::status_invalid_input;
    g.expect(s == expected,
             at + "status " + hex_number(s, 8) + ", expected " + hex_number(expected, 8));
    g.expect(h.ext.balanced(), at + "the extension is not balanced");
    g.expect(h.ext.bad_calls == 0 && h.ext.bad_loads == 0, at + "the extension was called wrongly");
    g.expect(r.buf().length == before.length, at + "the result's length changed");
    if (f.fail_grow) {
        g.expect(r.buf().data == nullptr, at + "the result's data is not null");
    } else {
        const auto b = r.bytes(before.capacity);
        g.expect(
            r.buf().data == before.data && r.buf().reserved == before.reserved &&
                std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == result_fill; }),
            at + "the result was touched");
    }
    const auto messages = h.messages();
    if (f.message) {
        g.expect(messages.size() == 1 && messages[0].text() == f.message,
                 at + "no message " + quote(f.message));
    } else {
        g.expect(messages.empty(), at + "a host message");
    }
    const auto calls = h.service_calls();
    const bool unavailable = function == "SHA256" && f.step == fxhost::ext_step::load;
    if (unavailable) {
        g.expect(calls.size() == 1 && calls[0].group == 39 && calls[0].slot == 70 &&
                     calls[0].args[0] == 740 && calls[0].args[1] == 274,
                 at + "no extension-unavailable error (740, 274)");
    } else {
        g.expect(calls.empty(), at + "a host service call");
    }
}

}  // namespace

bool run_faults(tally& t, fxhost::host& h, const fxhost::module_view& v,
                const std::string& function) {
    const auto faults = function == "MD5" ? std::vector<fault>{} : faults_for(function);
    if (faults.empty()) return false;
    group_checks g(function + ": failures of the digest extension and of growth");
    for (const auto& x : faults) run_fault(g, h, v, function, x);
    g.report(t);
    return true;
}

}  // namespace fxtool
