// The stand-in host: what a function library expects of the system that loads
// it, written so that tests, the command-line host, benchmarks and fuzzers can
// load a library, bind it, call its functions and see every service it used.
// This header is the host context (host.cpp); its other pieces are
// loader/loader.hpp, extensions/extension.hpp and, in calls/, the view of a
// bound library (catalogue.hpp), arguments.hpp, result.hpp and
// conversions.hpp.
//
// Hosted C++ (it may allocate, throw and lock); the libraries never see it
// except through the records of frame/records.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/records.hpp"
#include "host/extensions/extension.hpp"
#include "host/loader/loader.hpp"

namespace standin {

namespace detail {
struct recorder;  // internal.hpp
}

// One host message, as the library passed it.
struct message {
    std::string format;  // the raw format text, "%1z" prefix included
    bool has_value = false;
    std::int64_t value = 0;
    std::string text() const;  // as a person reads it: prefix dropped, %d filled
    // r10 and r11 as the message routine received them.
    std::uint64_t hidden_group = 0;
    std::uint64_t hidden_slot = 0;
};

// A call of a host service routine, with the hidden values the stub passed:
// the error pairs (39/70, 39/4: two arguments) and the math-error handler
// (1/2: eight 64-bit arguments, so that stack-passed ones are seen too).
// The message routine (39/89) is recorded as a message, with its hidden values.
struct service_call {
    int group = 0;
    int slot = 0;
    int arg_count = 0;
    std::array<std::int64_t, 8> args{};
    std::uint64_t hidden_group = 0;  // r10 as the routine received it
    std::uint64_t hidden_slot = 0;   // r11
    // A slot that holds no service of this host: group and slot are then the
    // hidden values, and args the four register arguments.
    bool unexpected = false;
};

// What the host's math-error handler (group 1, slot 2) returns for its eight
// arguments, so that a caller can check that all of them arrived unchanged.
constexpr std::int64_t matherr_mix(const std::array<std::int64_t, 8>& a) {
    std::uint64_t r = 0x5A;  // unsigned: the mix wraps
    for (int i = 0; i < 8; ++i) r = r * 31 + static_cast<std::uint64_t>(a[i]) * (i + 1);
    return static_cast<std::int64_t>(r);
}
using matherr_probe_fn = std::int64_t (*)(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                          std::int64_t, std::int64_t, std::int64_t, std::int64_t);

// Blocks from the host allocator start filled with this byte, so that a test
// can tell the bytes a library wrote from those it left alone.
inline constexpr std::uint8_t fresh_block_fill = 0xA5;
inline constexpr std::uint32_t fresh_block_fill32 = 0xA5A5A5A5u;
inline constexpr std::uint64_t fresh_block_fill64 = 0xA5A5A5A5A5A5A5A5ull;

struct allocation {
    std::uint64_t size = 0;
    std::uint32_t flags = 0;
    void* block = nullptr;  // null when told to fail
};

// How a host calls into a library: the entry and up to two integer
// arguments in, the result out. Null: directly. A check sets a gate that
// poisons every register the library may not rely on.
using library_gate = std::uint64_t (*)(const void* entry, std::uint64_t a0, std::uint64_t a1);

// A stand-in host. Its address must not change once a library is bound (it
// is neither copied nor moved). The service routines it installs are reached
// through stubs that carry no host pointer, so they record into the host of
// the innermost recording_scope (below), and into none outside one;
// allocation and growth find their own host through the record they are
// given, and the extension's records name the extension that made them.
class host {
public:
    host();
    ~host();
    host(const host&) = delete;
    host& operator=(const host&) = delete;

    // Calls the library's mcn_main with this context.
    const fx::image_info* bind(const library& lib, std::uint64_t value = 0);

    // Every call this host, and the suite on it, makes into a library goes
    // through the gate (but the calls from several threads at once).
    library_gate gate = nullptr;
    fx::status call(fx::func_impl f, const fx::arg_list* args, fx::result_buf* result) const;
    void* dispatch(const fx::module_desc& d, std::int32_t request) const;

    const fx::host_context* context() const { return &ctx_; }
    fx::provider_service* provider() { return ext.service(); }
    std::span<const std::uint8_t> group_used() const { return group_used_; }
    void clear_group_used();

    // Replace a routine in the service directory (group < 40; slot within the
    // group's table). Returns the previous one.
    fx::host_routine set_routine(int group, int slot, fx::host_routine routine);

    // Allocator: every request is recorded; fail_allocations makes it return
    // null. Blocks live as long as the host (the library hands them over).
    bool fail_allocations = false;
    std::vector<allocation> allocations() const;
    // The most bytes the allocator hands out over the host's life: a request
    // past it is answered with null, and past_cap is called (with the host
    // locked) so that a caller can name it however the library goes on.
    std::uint64_t allocation_cap = default_allocation_cap;
    void (*past_cap)(std::uint64_t cap) = nullptr;
    static constexpr std::uint64_t default_allocation_cap = std::uint64_t{1} << 30;

    // Recordings of the service routines.
    std::vector<message> messages() const;
    std::vector<service_call> service_calls() const;
    // r10 and r11 as the message routine last received them ({0, 0} if none).
    std::array<std::uint64_t, 2> last_message_hidden() const;
    void clear_recordings();

    // The stand-in extension, whose provider service (provider()) the
    // context names.
    extension ext;

    // Set as the user value of provider_svc (offset 0xD0).
    void set_user_value(std::uint64_t v);
    // A context without a provider service (null at offset 0x290), as a
    // broken host would pass it; takes effect at the next bind.
    void withhold_provider(bool withheld = true);

    // The host that service routines record into: that of the innermost
    // live recording_scope, or null.
    static host* recording();
    // Service routine entries, over all hosts, whose stack was not aligned as
    // the calling convention requires (checked by the thunks).
    static std::uint64_t misaligned_service_entries();

private:
    // The installed routines record through detail::recorder; nobody else
    // may add to what a test reads back.
    friend struct detail::recorder;
    void record_message(message m);
    void record_service(service_call c);
    void* allocate(std::uint64_t size, std::uint32_t flags);

    // The allocator record the library is given, with a way back to this host.
    struct owned_allocator {
        fx::host_allocator record;
        host* owner;
    };
    static void* allocate_entry(fx::host_allocator* self, std::uint64_t size, std::uint32_t flags);

    fx::host_context ctx_{};
    owned_allocator allocator_{};
    std::array<std::uint8_t, fx::service_groups> group_used_{};
    std::array<const fx::host_routine*, fx::service_groups> directory_{};
    std::vector<std::vector<fx::host_routine>> tables_;
    mutable std::mutex mutex_;
    std::vector<allocation> allocations_;
    std::uint64_t allocated_ = 0;
    bool past_cap_ = false;
    std::deque<std::vector<std::byte>> blocks_;
    std::vector<message> messages_;
    std::vector<service_call> calls_;
};

// "Record into this host": while it lives, the service routines of every
// host record into h, whichever host a library was bound to and on whichever
// thread it calls; when it ends, the scope it was opened in holds again.
// Scopes nest and are opened and closed on one thread.
class recording_scope {
public:
    explicit recording_scope(host& h);
    ~recording_scope();
    recording_scope(const recording_scope&) = delete;
    recording_scope& operator=(const recording_scope&) = delete;

private:
    host* outer_;
};

}  // namespace standin
