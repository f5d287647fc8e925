// The stand-in digest extension "zqsecure" (extension.cpp): the faults a host
// can order of it, a catalogue of them by name, and what it counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "frame/records.hpp"

namespace standin {

// Steps of one digest cycle at which the extension can be told to fail.
enum class ext_step { none, load, create, update, final };

// What the extension is told to break: a value, built with designated
// initialisers; `faults = {}` breaks nothing.
struct ext_faults {
    // load fails by returning null; the other steps return status.
    ext_step fail_at = ext_step::none;
    fx::status status = 0x0BAD;
    // A failing create still hands out an object (which must then be
    // destroyed).
    bool create_leaves_object = false;
    // A create that reports success but hands out no object (the pointer
    // stays null), which a library must take for a failed create.
    bool create_gives_no_object = false;
    // A final that succeeds reports this length instead of 32 (0: honest).
    std::uint64_t final_length = 0;
    // Non-zero: the faults apply only to the cycle of this load call
    // (1-based, counted as loads + refused_loads since the counters were
    // last reset, so meant for calls on one thread); the other cycles run
    // normally.
    int on_load = 0;
    // Set: the faults apply only to cycles loaded on threads that called
    // extension::mark_this_thread(true), so that some threads fail while
    // others succeed at the same time.
    bool marked_threads_only = false;

    // Whether a cycle that meets these faults fails.
    constexpr bool any() const {
        return fail_at != ext_step::none || create_gives_no_object ||
               (final_length != 0 && final_length != fx::sha256_size);
    }
    // The same, failing with status s / only in the cycle of load call n.
    constexpr ext_faults with_status(fx::status s) const {
        ext_faults f = *this;
        f.status = s;
        return f;
    }
    constexpr ext_faults on_load_number(int n) const {
        ext_faults f = *this;
        f.on_load = n;
        return f;
    }
};

// The faults by name: what the tests, `fxhost call --fail-ext` and
// `fxhost check` order.
struct named_ext_fault {
    std::string_view name;  // as --fail-ext takes it
    std::string_view what;  // for people
    ext_faults faults;
};

inline constexpr named_ext_fault ext_fault_catalogue[] = {
    {"load", "load refused", {.fail_at = ext_step::load}},
    {"create", "create fails", {.fail_at = ext_step::create}},
    {"create-leaves-object",
     "create fails but hands out an object",
     {.fail_at = ext_step::create, .create_leaves_object = true}},
    {"create-null", "create succeeds but hands out no object", {.create_gives_no_object = true}},
    {"update", "update fails", {.fail_at = ext_step::update}},
    {"final", "final fails", {.fail_at = ext_step::final}},
    {"final-short", "final reports 31 bytes", {.final_length = 31}},
    {"final-long", "final reports 64 bytes", {.final_length = 64}},
};

// The catalogue's entry of that name, or null.
constexpr const named_ext_fault* find_ext_fault(std::string_view name) {
    for (const auto& f : ext_fault_catalogue)
        if (f.name == name) return &f;
    return nullptr;
}
// The faults of that name; a name not in the catalogue is a mistake in the
// caller's code, so it does not compile where the name is a constant.
consteval ext_faults ext_fault(std::string_view name) {
    // A loop of its own rather than find_ext_fault: a pointer compared with
    // null is no constant expression under the sanitizers.
    for (const auto& f : ext_fault_catalogue)
        if (f.name == name) return f.faults;
    throw "no such fault in ext_fault_catalogue";
}

// The ways a library can call the extension against the contract, each a
// bit of ext_counters::departures, so that what went wrong can be named.
enum ext_departure : std::uint32_t {
    departure_load_name = 1u << 0,       // not "zqsecure", or its length not 8
    departure_load_user = 1u << 1,       // not the provider service's user value
    departure_create_kind = 1u << 2,     // not 5 (SHA-256)
    departure_create_user = 1u << 3,     // not the value of the cycle's load
    departure_create_out = 1u << 4,      // no out-pointer, or one not set to null
    departure_unknown_record = 1u << 5,  // a provider or object not handed out, or gone
    departure_update_data = 1u << 6,     // a null data pointer with a count
    departure_after_final = 1u << 7,     // update or final after the final
    departure_final_output = 1u << 8,    // no output area or no length
    departure_final_length = 1u << 9,    // the length on entry not 32
    departure_destroy = 1u << 10,        // wrong kind, user value or provider
};
// The names of the departures in d, joined by "; ".
std::string departure_text(std::uint32_t d);
inline constexpr std::string_view ext_departure_names[] = {
    "load: a name other than \"zqsecure\" of length 8",
    "load: a user value other than the provider service's",
    "create: a kind other than 5",
    "create: a user value other than its load's",
    "create: no out-pointer, or one not set to null",
    "a provider or object that was not handed out, or is gone",
    "update: no data for a count",
    "update or final after the final",
    "final: no output area or no length",
    "final: a length on entry other than 32",
    "destroy: a kind, user value or provider other than its create's",
};

// What the extension counts, safe to read while calls run on other threads.
struct ext_counters {
    std::atomic<int> loads{0};          // successful loads
    std::atomic<int> refused_loads{0};  // load calls answered with null
    std::atomic<int> bad_loads{0};      // wrong name, length or user value
    std::atomic<int> releases{0};
    std::atomic<int> creates{0};  // objects handed out
    std::atomic<int> destroys{0};
    std::atomic<int> bad_calls{0};  // wrong kind or user value, unknown object
    std::atomic<int> updates{0};
    std::atomic<int> finals{0};
    // The count that update last received.
    std::atomic<std::uint64_t> last_update_count{0};
    // Every ext_departure seen since the last reset.
    std::atomic<std::uint32_t> departures{0};
    void depart(ext_departure d) { departures.fetch_or(d); }

    void reset();
    bool balanced() const;  // loads == releases and creates == destroys
};

// The extension as a host owns it: the provider service that loads it, what
// to break, and what it saw. Every record it hands out names the extension
// that made it, so that each call is charged to its owner without asking
// who that is. Neither copied nor moved: the records hold its address.
struct extension {
    extension();
    ~extension();  // also frees whatever its libraries left behind
    extension(const extension&) = delete;
    extension& operator=(const extension&) = delete;

    ext_faults faults;
    ext_counters counters;

    // The record a host context's provider field points at: its load entry
    // is this extension's, and its user value the one every load must be
    // passed.
    fx::provider_service* service() { return &service_; }
    static constexpr std::uint64_t default_user = 0x5EC0'1234'ABCD'0042ULL;

    // For ext_faults::marked_threads_only.
    static void mark_this_thread(bool faulty);

    // Where a call through a record that no live extension handed out is
    // counted: the extension the sink names, or none while it names none
    // (a stray pointer has no owner). The host names its recording host's.
    using stray_sink = extension* (*)() noexcept;
    static void count_strays_in(stray_sink sink);

    // What create, update and final return when they are called wrongly
    // (wrong kind or user value, unknown object, null output); such calls are
    // counted in bad_calls. A failure of the platform's digest code gives
    // engine_status.
    static constexpr fx::status bad_call_status = 0x0BADCA11;
    static constexpr fx::status engine_status = 0x0E6E0001;

private:
    fx::provider_service service_{};
};

}  // namespace standin
