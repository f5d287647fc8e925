#include "tools/check_faults.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "frame/services.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/result.hpp"
#include "host/extensions/extension.hpp"
#include "tools/check_cases.hpp"
#include "tools/format.hpp"
#include "tools/poisoned_call.hpp"

namespace fxtool {

namespace {

// What a function must do when the digest extension or the result fails.
struct fault {
    // Starts the text of the case's failed checks, so it has to tell the cases of one function
    // apart.
    std::string label;
    // Left at its default, the extension works normally, as the growth case needs.
    fxhost::ext_faults ext = {};
    // Makes the result refuse to grow. It also decides the expected status before the function's
    // name is looked at.
    bool fail_grow = false;
    // SHA256's host message (without its "%1z"), or null for none.
    const char* message = nullptr;
};

// Picks the cases by name. Statuses are given as unsigned 32-bit values but expected in the
// messages as signed decimals: 0xFFFFFFFE must be shown as -2, and 0x80000000 as -2147483648.
std::vector<fault> faults_for(const std::string& function) {
    using fxhost::ext_fault;
    using fxhost::ext_faults;
    // One text serves three cases: a refused object, a refusal that still leaves an object, and a
    // missing object must look the same to the user.
    constexpr const char* not_available = "SHA256 not available. QEL/SECURE not installed?";
    // SHA256 has a list of its own because its cases carry messages. The list has no growth case,
    // and its first entry has no message because a refused load is reported by a service call
    // instead.
    if (function == "SHA256")
        return {
            {.label = "extension refused", .ext = ext_fault("load")},
            {.label = "digest object refused",
             .ext = ext_fault("create"),
             .message = not_available},
            {.label = "digest object refused, one left",
             .ext = ext_fault("create-leaves-object"),
             .message = not_available},
            {.label = "digest object missing",
             .ext = ext_fault("create-null"),
             .message = not_available},
            {.label = "update failing with 7",
             .ext = ext_fault("update").with_status(7),
             .message = "Digest update failed: 7"},
            {.label = "final failing with -2",
             .ext = ext_fault("final").with_status(0xFFFFFFFE),
             .message = "Digest finalization failed: -2"},
            {.label = "update failing with -10",
             .ext = ext_fault("update").with_status(0xFFFFFFF6),
             .message = "Digest update failed: -10"},
            {.label = "final failing with 0x80000000",
             .ext = ext_fault("final").with_status(0x80000000),
             .message = "Digest finalization failed: -2147483648"},
            {.label = "final reporting 31 bytes",
             .ext = ext_fault("final-short"),
             .message = "Digest finalization failed: -1"},
        };
    // None of these sets a message, which makes run_fault demand that the host received none.
    std::vector<fault> f = {
        {.label = "extension refused", .ext = ext_fault("load")},
        {.label = "digest object refused", .ext = ext_fault("create")},
        {.label = "digest object refused, one left", .ext = ext_fault("create-leaves-object")},
        {.label = "digest object missing", .ext = ext_fault("create-null")},
        {.label = "update failing", .ext = ext_fault("update")},
        {.label = "final failing", .ext = ext_fault("final")},
        {.label = "final reporting 31 bytes", .ext = ext_fault("final-short")},
        {.label = "growth failing", .fail_grow = true},
    };
    if (function == "SHA256HMACHEX") {
        // A key over 64 bytes is digested first: three uses of the
        // extension, and each step of each may fail.
        constexpr ext_faults steps[] = {ext_fault("load"),        ext_fault("create"),
                                        ext_fault("create-null"), ext_fault("update"),
                                        ext_fault("final"),       ext_fault("final-short")};
        // Runs parallel to steps and is indexed with it, so a step added to one array needs its
        // name at the same place in the other.
        constexpr const char* names[] = {"load",   "create", "create-null",
                                         "update", "final",  "final-short"};
        // Three digests times six steps give 18 cases. With n = 2 and i = 1 the label reads
        // "create failing at digest 2 of 3", and the fault waits for the second load, so the first
        // digest still succeeds.
        for (int n = 1; n <= 3; ++n)
            for (std::size_t i = 0; i < std::size(steps); ++i)
                f.push_back({.label = std::string(names[i]) + " failing at digest " +
                                      std::to_string(n) + " of 3",
                             .ext = steps[i].on_load_number(n)});
        // This and the next case repeat two faults of the loop, update at digest 2 and final at
        // digest 3, under labels that say which digest of the HMAC is meant.
        f.push_back(
            {.label = "the inner digest failing", .ext = ext_fault("update").on_load_number(2)});
        f.push_back(
            {.label = "the outer digest failing", .ext = ext_fault("final").on_load_number(3)});
    }
    return f;
}

// Runs one case. The checks do not stop at the first failure, so a single run shows everything
// that differs; only a function that is not found ends it early.
void run_fault(group_checks& g, fxhost::host& h, const fxhost::module_view& v,
               const std::string& function, const fault& f) {
    const int k = v.find(function);
    if (!g.expect(k != 0, "no function " + function)) return;
    // Must come before the faults are set, since it leaves a host with nothing broken.
    reset(h);
    h.ext.faults = f.ext;
    fxhost::args a;
    // A key of 100 bytes is over the 64-byte limit, so the HMAC digests it first and reaches all
    // three uses of the extension. Other functions get the one-byte text "k".
    a.text(std::string(function == "SHA256HMACHEX" ? 100 : 1, 'k'));
    if (function == "SHA256HMACHEX") a.text("message");
    fxhost::result r(1024, 0);
    r.fail_grow = f.fail_grow;
    // Keeps the buffer's pointer and sizes from before the call, for the comparisons below.
    const fx::result_buf before = r.buf();
    // Failure paths run through the poisoned call too: the clean-up after a
    // failed digest is code that no successful call reaches.
    const fx::status s = fxtool_poisoned_call(a.get(), r.get(), v.impl(k));
    const std::uint64_t clobbered = fxtool_clobbered;

    const std::string at = f.label + ": ";
    // Growth is tested first because its status does not depend on the function. A failed digest
    // gives status_digest_failed for SHA256 and status_invalid_input for the rest.
    const fx::status expected = f.fail_grow            ? fx::status_grow_failed
                                : function == "SHA256" ? fx::status_digest_failed
                                                       : fx::status_invalid_input;
    g.expect(s == expected,
             at + "status " + hex_number(s, 8) + ", expected " + hex_number(expected, 8));
    g.expect(clobbered == 0, at + "a callee-saved register not given back (bits " +
                                 hex_number(clobbered, 16) + ")");
    // Has to hold on failure too: whatever the call took from the extension before the failing
    // step must have been given back.
    g.expect(h.ext.counters.balanced(), at + "the extension is not balanced");
    g.expect(h.ext.counters.bad_calls == 0 && h.ext.counters.bad_loads == 0,
             at + "the extension was called against its contract: " +
                 fxhost::departure_text(h.ext.counters.departures));
    g.expect(r.buf().length == before.length, at + "the result's length changed");
    // After a failed growth the data pointer must be null, so there are no bytes to look at.
    if (f.fail_grow) {
        g.expect(r.buf().data == nullptr, at + "the result's data is not null");
    } else {
        // Looks at the whole capacity and not just the length, so a partly written digest shows
        // even when the length was left alone.
        const auto b = r.bytes(before.capacity);
        g.expect(
            r.buf().data == before.data && r.buf().reserved == before.reserved &&
                std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == result_fill; }),
            at + "the result was touched");
    }
    const auto messages = h.messages();
    if (f.message) {
        const fx::service_id& service = fx::services::message;
        // The format as the library passes it: "%1z", and %d where the
        // text shows the extension's status, passed as a value.
        const std::string text = f.message;
        // Rebuilds the format from the finished text. "Digest update failed: 7" becomes "%1zDigest
        // update failed: %d" with a value; a text without ": " follows %1z whole and has no value.
        const auto colon = text.rfind(": ");
        const bool valued = colon != std::string::npos;
        const std::string format = "%1z" + (valued ? text.substr(0, colon + 2) + "%d" : text);
        // The size is compared first, so messages[0] is not read when nothing was sent.
        g.expect(messages.size() == 1 && messages[0].text() == f.message &&
                     messages[0].format == format && messages[0].has_value == valued &&
                     messages[0].hidden_group == static_cast<std::uint64_t>(service.group) &&
                     messages[0].hidden_slot == static_cast<std::uint64_t>(service.slot),
                 at + "no message " + quote(f.message) + " through group " +
                     std::to_string(service.group) + ", slot " + std::to_string(service.slot) +
                     ", with its %1z");
    } else {
        g.expect(messages.empty(), at + "a host message");
    }
    const auto calls = h.service_calls();
    // A refused load is the one SHA256 case that must arrive as a service call with two arguments
    // and not as a message.
    const bool unavailable = function == "SHA256" && f.ext.fail_at == fxhost::ext_step::load;
    if (unavailable) {
        const fx::service_id& service = fx::services::ext_unavailable;
        g.expect(calls.size() == 1 && calls[0].group == service.group &&
                     calls[0].slot == service.slot && !calls[0].unexpected &&
                     calls[0].arg_count == 2 && calls[0].args[0] == fx::ext_unavailable_code &&
                     calls[0].args[1] == fx::ext_unavailable_detail &&
                     calls[0].hidden_group == static_cast<std::uint64_t>(service.group) &&
                     calls[0].hidden_slot == static_cast<std::uint64_t>(service.slot),
                 at + "no extension-unavailable error (" +
                     std::to_string(fx::ext_unavailable_code) + ", " +
                     std::to_string(fx::ext_unavailable_detail) + ")");
    } else {
        g.expect(calls.empty(), at + "a host service call");
    }
    // The stubs mark the groups they reach, and only those.
    const auto used = h.group_used();
    const int group = fx::services::message.group;  // the error pairs' group too
    // Either kind of report marks the same group. For a silent failure the flags must therefore
    // all be 0.
    const bool reported = f.message || unavailable;
    for (int i = 0; i < static_cast<int>(used.size()); ++i)
        g.expect(used[static_cast<std::size_t>(i)] == (reported && i == group ? 1 : 0),
                 at + "group-used flag " + std::to_string(i));
}

}  // namespace

bool run_faults(tally& t, fxhost::host& h, const fxhost::module_view& v,
                const std::string& function) {
    // MD5 gets an empty list, so the function returns false without adding a group to the tally.
    const auto faults = function == "MD5" ? std::vector<fault>{} : faults_for(function);
    if (faults.empty()) return false;
    group_checks g(function + ": failures of the digest extension and of growth");
    for (const auto& x : faults) run_fault(g, h, v, function, x);
    g.report(t);
    return true;
}

}  // namespace fxtool
