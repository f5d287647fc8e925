#include "blackbox/groups/faults.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "blackbox/cases.hpp"
#include "blackbox/groups/support.hpp"
#include "frame/services.hpp"
#include "host/calls/conversions.hpp"
#include "host/extensions/extension.hpp"

namespace blackbox {

using standin::hex_number;
using standin::quote;
using standin::result_fill;

// SHA256 reports each failure of the extension past its loading as a host
// message.
std::vector<fault> sha256_faults() {
    using standin::ext_fault;
    constexpr const char* not_available = "SHA256 not available. QEL/SECURE not installed?";
    return {
        {.label = "extension refused", .ext = ext_fault("load")},
        {.label = "digest object refused", .ext = ext_fault("create"), .message = not_available},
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
}

// The hexadecimal functions fail quietly, and growth may fail too.
std::vector<fault> hex_faults() {
    using standin::ext_fault;
    return {
        {.label = "extension refused", .ext = ext_fault("load")},
        {.label = "digest object refused", .ext = ext_fault("create")},
        {.label = "digest object refused, one left", .ext = ext_fault("create-leaves-object")},
        {.label = "digest object missing", .ext = ext_fault("create-null")},
        {.label = "update failing", .ext = ext_fault("update")},
        {.label = "final failing", .ext = ext_fault("final")},
        {.label = "final reporting 31 bytes", .ext = ext_fault("final-short")},
        {.label = "growth failing", .fail_grow = true},
    };
}

// A key over 64 bytes is digested first: three uses of the extension, and
// each step of each may fail.
std::vector<fault> hmac_faults() {
    using standin::ext_fault;
    using standin::ext_faults;
    std::vector<fault> f = hex_faults();
    {
        constexpr ext_faults steps[] = {ext_fault("load"),        ext_fault("create"),
                                        ext_fault("create-null"), ext_fault("update"),
                                        ext_fault("final"),       ext_fault("final-short")};
        constexpr const char* names[] = {"load",   "create", "create-null",
                                         "update", "final",  "final-short"};
        for (int n = 1; n <= 3; ++n)
            for (std::size_t i = 0; i < std::size(steps); ++i)
                f.push_back({.label = std::string(names[i]) + " failing at digest " +
                                      std::to_string(n) + " of 3",
                             .ext = steps[i].on_load_number(n)});
        f.push_back(
            {.label = "the inner digest failing", .ext = ext_fault("update").on_load_number(2)});
        f.push_back(
            {.label = "the outer digest failing", .ext = ext_fault("final").on_load_number(3)});
    }
    return f;
}

namespace {

// The result's room in every failure case, all of it looked at afterwards.
constexpr std::int64_t capacity = 1024;

// The function at slot k on its fault texts, with f in force.
observation perform_fault(suite_context& ctx, const function_descriptor& fn, int k,
                          const fault& f) {
    std::vector<known::arg> args;
    for (const auto& text : fn.fault_texts) args.push_back(known::chars(text));
    // Failure paths run through the poisoned call too: the clean-up after a
    // failed digest is code that no successful call reaches.
    return detail::run(
        ctx, {.what = action::function,
              .slot = k,
              .args = args,
              .result = {.capacity = capacity, .fail_grow = f.fail_grow, .look = capacity},
              .faults = f.ext,
              .way = call_way::poisoned});
}

// The failure's status, the registers and the extension's contract, and a
// result left as it was (or, when growth failed, left with no data).
void check_fault_outcome(group_checks& g, const std::string& at, const observation& o,
                         const function_descriptor& fn, const fault& f) {
    const auto s = static_cast<fx::status>(o.status);
    const fx::status expected = f.fail_grow ? fx::status_grow_failed : fn.extension_failure;
    g.expect(o.status == expected,
             at + "status " + hex_number(s, 8) + ", expected " + hex_number(expected, 8));
    g.expect(o.kept(), at + "a callee-saved register or rsp not given back (bits " +
                           hex_number(o.clobbered, 16) + ")");
    g.expect(o.ext.balanced(), at + "the extension is not balanced");
    g.expect(o.ext.bad_calls == 0 && o.ext.bad_loads == 0,
             at + "the extension was called against its contract: " +
                 standin::departure_text(o.ext.departures));
    g.expect(o.length == 0, at + "the result's length changed");
    if (f.fail_grow) {
        g.expect(o.data_null, at + "the result's data is not null");
    } else {
        g.expect(!o.data_moved && o.reserved == 0 && std::ssize(o.data) == capacity &&
                     std::all_of(o.data.begin(), o.data.end(),
                                 [](std::uint8_t x) { return x == result_fill; }),
                 at + "the result was touched");
    }
}

// The one host message the fault gives, or none.
void check_fault_message(group_checks& g, const std::string& at, const observation& o,
                         const fault& f) {
    const auto& messages = o.messages;
    if (!f.message) {
        g.expect(messages.empty(), at + "a host message");
        return;
    }
    const fx::service_id& service = fx::services::message;
    // The format as the library passes it: "%1z", and %d where the
    // text shows the extension's status, passed as a value.
    const std::string text = f.message;
    const auto colon = text.rfind(": ");
    const bool valued = colon != std::string::npos;
    const std::string format = "%1z" + (valued ? text.substr(0, colon + 2) + "%d" : text);
    g.expect(messages.size() == 1 && messages[0].text() == f.message &&
                 messages[0].format == format && messages[0].has_value == valued &&
                 messages[0].hidden_group == static_cast<std::uint64_t>(service.group) &&
                 messages[0].hidden_slot == static_cast<std::uint64_t>(service.slot),
             at + "no message " + quote(f.message) + " through group " +
                 std::to_string(service.group) + ", slot " + std::to_string(service.slot) +
                 ", with its %1z");
}

// The extension-unavailable error where the function raises one, else no
// service call; whether it was raised.
bool check_fault_service_calls(group_checks& g, const std::string& at, const observation& o,
                               const function_descriptor& fn, const fault& f) {
    const auto& calls = o.service_calls;
    const bool unavailable = fn.raises_unavailable && f.ext.fail_at == standin::ext_step::load;
    if (!unavailable) {
        g.expect(calls.empty(), at + "a host service call");
        return false;
    }
    const fx::service_id& service = fx::services::ext_unavailable;
    g.expect(calls.size() == 1 && calls[0].group == service.group &&
                 calls[0].slot == service.slot && !calls[0].unexpected && calls[0].arg_count == 2 &&
                 calls[0].args[0] == fx::ext_unavailable_code &&
                 calls[0].args[1] == fx::ext_unavailable_detail &&
                 calls[0].hidden_group == static_cast<std::uint64_t>(service.group) &&
                 calls[0].hidden_slot == static_cast<std::uint64_t>(service.slot),
             at + "no extension-unavailable error (" + std::to_string(fx::ext_unavailable_code) +
                 ", " + std::to_string(fx::ext_unavailable_detail) + ")");
    return true;
}

// The stubs mark the groups they reach, and only those: the message group
// (the error pairs' group too) when the failure was reported.
void check_groups_used(group_checks& g, const std::string& at, const observation& o,
                       bool reported) {
    const auto& used = o.group_used;
    const int group = fx::services::message.group;
    g.expect(used.size() == fx::service_groups, at + "not every group-used flag seen");
    for (int i = 0; i < static_cast<int>(used.size()); ++i)
        g.expect(used[static_cast<std::size_t>(i)] == (reported && i == group ? 1 : 0),
                 at + "group-used flag " + std::to_string(i));
}

void run_fault(group_checks& g, suite_context& ctx, const function_descriptor& fn, const fault& f) {
    const int k = ctx.slot(fn);
    if (!g.expect(k != 0, "no function " + std::string(fn.name))) return;
    const observation o = perform_fault(ctx, fn, k, f);
    const std::string at = f.label + ": ";
    check_fault_outcome(g, at, o, fn, f);
    check_fault_message(g, at, o, f);
    const bool unavailable = check_fault_service_calls(g, at, o, fn, f);
    check_groups_used(g, at, o, f.message || unavailable);
}

}  // namespace

void run_faults(suite_context& ctx, const function_descriptor* fn) {
    group_checks g(std::string(fn->name) + ": failures of the digest extension and of growth");
    for (const auto& x : fn->faults()) run_fault(g, ctx, *fn, x);
    ctx.report(g);
}

}  // namespace blackbox
