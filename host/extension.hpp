// The stand-in digest extension "zqsecure" (extension.cpp): the faults a host
// can order of it and what it counts.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/records.hpp"

namespace fxhost {

// Steps of one digest cycle at which the extension can be told to fail.
enum class ext_step { none, load, create, update, final };

// Controls and counters of the extension; a host owns one.
struct extension {
    // What to break. load fails by returning null; the others return
    // fail_status. create_leaves_object: a failing create still hands out an
    // object (which must then be destroyed).
    ext_step fail_at = ext_step::none;
    fx::status fail_status = 0x0BAD;
    bool create_leaves_object = false;
    // A create that reports success but hands out no object (the pointer
    // stays null), which a library must take for a failed create.
    bool create_gives_no_object = false;
    // A final that succeeds reports this length instead of 32 (0 = honest).
    std::uint64_t final_length_override = 0;
    // Non-zero: the failure and the length override above apply only to the
    // cycle of this load call (1-based, counted as loads + refused_loads since
    // the last reset_counters(), so meant for calls on one thread); the
    // other cycles run normally.
    int fail_on_load_number = 0;
    // Set: the failures above apply only to cycles loaded on threads that
    // called mark_this_thread(true), so that some threads fail while others
    // succeed at the same time.
    bool marked_threads_only = false;
    static void mark_this_thread(bool faulty);

    // Counters, safe to read while calls run on other threads.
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

    // What create, update and final return when they are called wrongly
    // (wrong kind or user value, unknown object, null output); such calls are
    // counted in bad_calls. A failure of the platform's digest code gives
    // engine_status.
    static constexpr fx::status bad_call_status = 0x0BADCA11;
    static constexpr fx::status engine_status = 0x0E6E0001;

    void reset_counters();
    bool balanced() const;  // loads == releases and creates == destroys
};

}  // namespace fxhost
