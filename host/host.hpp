// The stand-in host: what a function library expects of the system that loads
// it, written so that tests, the command-line host, benchmarks and fuzzers can
// load a library, bind it, call its functions and see every service it used.
//
// Hosted C++ (it may allocate, throw and lock); the libraries never see it
// except through the records of frame/records.hpp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "frame/records.hpp"

namespace fxhost {

namespace detail {
struct recorder;  // internal.hpp
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

struct load_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct load_rules;  // host/image_check.hpp

// ".dll" on Windows, ".so" on Linux.
std::string_view library_suffix();

// A loaded function library. A bare module name ("fxhsum") is looked up with
// the platform's suffix as host/library_path.hpp says; a name with a path
// separator ("/", and "\\" on Windows) or the suffix is a file name, relative
// to the current folder. load() reads the file first and refuses it
// (library_refused, host/image_check.hpp) unless it is well formed, exports
// both entry points as functions (on Windows by name, at ordinals 1 and 2)
// and keeps the library contract; a refused file is never handed to the
// system's loader.
class library {
public:
    static library load(std::string_view name_or_path);  // throws load_error
    static library load(std::string_view name_or_path, const load_rules& rules);

    library(library&&) noexcept;
    library& operator=(library&&) noexcept;
    ~library();  // unloads

    const std::string& path() const { return path_; }
    fx::mcn_main_fn mcn_main() const { return mcn_main_; }  // ordinal 1 / symbol
    fx::zqvercn1_fn zqvercn1() const { return zqvercn1_; }  // ordinal 2 / symbol
    void* native_handle() const { return handle_; }
    // Whether the n bytes at p lie inside the library's own loaded image.
    bool holds(const void* p, std::size_t n) const;

    // Windows: the entry point that the PE header names (null elsewhere).
    using dll_entry_fn = fx::dll_entry_fn;
    dll_entry_fn pe_entry_point() const;

private:
    library() = default;
    void* handle_ = nullptr;
    std::string path_;
    fx::mcn_main_fn mcn_main_ = nullptr;
    fx::zqvercn1_fn zqvercn1_ = nullptr;
};

// ---------------------------------------------------------------------------
// The stand-in digest extension
// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// The host context
// ---------------------------------------------------------------------------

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

// A stand-in host. Its address must not change once a library is bound (it
// is neither copied nor moved). The routines it installs record into the host
// most recently bound, so that service stubs, which carry no host pointer,
// can be observed; allocation, growth and the extension find their own host
// through the record they are given.
class host {
public:
    host();
    ~host();
    host(const host&) = delete;
    host& operator=(const host&) = delete;

    // Calls the library's mcn_main with this context and makes this host the
    // one that service routines record into.
    const fx::image_info* bind(const library& lib, std::uint64_t value = 0);

    const fx::host_context* context() const { return &ctx_; }
    fx::provider_service* provider() { return &provider_; }
    std::span<const std::uint8_t> group_used() const { return group_used_; }
    void clear_group_used();

    // Replace a routine in the service directory (group < 40; slot within the
    // group's table). Returns the previous one.
    fx::host_routine set_routine(int group, int slot, fx::host_routine routine);

    // Allocator: every request is recorded; fail_allocations makes it return
    // null. Blocks live as long as the host (the library hands them over).
    bool fail_allocations = false;
    std::vector<allocation> allocations() const;

    // Recordings of the service routines.
    std::vector<message> messages() const;
    std::vector<service_call> service_calls() const;
    // r10 and r11 as the message routine last received them ({0, 0} if none).
    std::array<std::uint64_t, 2> last_message_hidden() const;
    void clear_recordings();

    extension ext;

    // Set as the user value of provider_svc (offset 0xD0).
    void set_user_value(std::uint64_t v);
    // A context without a provider service (null at offset 0x290), as a
    // broken host would pass it; takes effect at the next bind.
    void withhold_provider(bool withheld = true);

    // The host bound most recently (service routines record into it).
    static host* current();
    // Service routine entries, over all hosts, whose stack was not aligned as
    // the calling convention requires (checked by the thunks).
    static std::uint64_t misaligned_service_entries();
    // The host whose provider_svc this is, or null if it is no live host's.
    static host* from_provider(const fx::provider_service* p);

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
    fx::provider_service provider_{};
    std::array<std::uint8_t, fx::service_groups> group_used_{};
    std::array<const fx::host_routine*, fx::service_groups> directory_{};
    std::vector<std::vector<fx::host_routine>> tables_;
    mutable std::mutex mutex_;
    std::vector<allocation> allocations_;
    std::deque<std::vector<std::byte>> blocks_;
    std::vector<message> messages_;
    std::vector<service_call> calls_;
};

// ---------------------------------------------------------------------------
// Using a bound library
// ---------------------------------------------------------------------------

// What the host learns from a bound library: its records and catalogue.
struct module_view {
    const fx::image_info* image = nullptr;
    const fx::module_desc* desc = nullptr;
    const fx::catalog_record* catalog = nullptr;  // request 1
    fx::func_impl const* impls = nullptr;         // request 2 (slot 0 unused)

    int count() const { return catalog ? catalog->count : 0; }
    const fx::func_entry& entry(int k) const;  // 1-based, as in the vector
    fx::func_impl impl(int k) const;           // 1-based
    int find(std::string_view name) const;     // 1-based, 0 if absent
};

// Binds, then checks what mcn_main returned before following any of it: the
// block and the descriptor lie inside the library, the block carries the
// marker and magic of an image information block, and the descriptor the
// interface of a module descriptor with a dispatcher inside the library.
// Throws load_error naming the file and what is wrong.
const fx::image_info* bind_checked(host& h, const library& lib);

// bind_checked, then runs requests 1 and 2. Throws load_error when the
// dispatcher answers null.
module_view open_module(host& h, const library& lib);

// Arguments for one call, laid out as the host lays out an arg_list.
class args {
public:
    args();
    args(const args&) = delete;  // the list points into this object
    args& operator=(const args&) = delete;
    args(args&&) noexcept = default;
    args& operator=(args&&) noexcept = default;
    args& text(std::string_view s);                                 // a character argument
    args& bytes(std::span<const std::uint8_t> b);                   // the same, from bytes
    args& raw_char(std::int64_t length, const std::uint8_t* data);  // any length field
    args& number(double x);
    args& number_bits(std::uint64_t bits);  // a double given by its bit pattern
    args& missing();                        // the host's missing value
    args& null_number();                    // a numeric slot whose pointer is null
    args& set_count(int count);             // override count (default: pushed)
    const fx::arg_list* get();              // valid while this object lives
    int size() const { return pushed_; }

private:
    std::vector<std::byte> storage_;  // header plus one 16-byte slot per argument
    std::deque<fx::char_arg> chars_;
    std::deque<std::vector<std::uint8_t>> owned_;
    std::deque<double> numbers_;
    std::vector<const void*> values_;
    int pushed_ = 0;
    int count_override_ = -1;
};

inline constexpr std::uint64_t missing_value_bits = 0xFFFF000000000000ULL;

// A result buffer with a recording buf_ops.
class result {
public:
    struct grow_call {
        void* data = nullptr;
        std::int64_t size = 0;
        std::uint32_t flags = 0;
    };

    // capacity: the most bytes; length: the length on entry (capacity marks a
    // fixed-length result); growable: ops set, else ops null; reserved: the
    // bytes data already holds (its block is that large). Untouched bytes of
    // data are filled with fill.
    result(std::int64_t capacity, std::int64_t length, bool growable = true,
           std::int64_t reserved = 0, std::uint8_t fill = 0xEE);
    result(const result&) = delete;  // the buffer points into this object
    result& operator=(const result&) = delete;
    result(result&& other) noexcept;
    result& operator=(result&& other) noexcept;

    fx::result_buf* get() { return &buf_; }
    const fx::result_buf& buf() const { return buf_; }
    // The first n bytes of data (n defaults to length); empty if data is null.
    std::vector<std::uint8_t> bytes(std::int64_t n = -1) const;
    std::string text() const;  // the bytes as characters

    bool fail_grow = false;
    const std::vector<grow_call>& grows() const { return grows_; }

    // Calls of the buf_ops entries other than grow, which no library may use.
    int stray_op_calls() const { return stray_ops_; }

private:
    struct ops_with_owner {
        fx::buf_ops ops;
        result* owner;
    };
    static void* grow_entry(fx::buf_ops* self, void* data, std::int64_t size, std::uint32_t flags);
    void* grow(void* data, std::int64_t size, std::uint32_t flags);
    static void stray_entry(fx::buf_ops* self);
    // Points ops and its owner at this object.
    void adopt_ops();
    // The size of the block at data, or 0 if it is not one of ours.
    std::size_t block_size(const void* data) const;
    fx::result_buf buf_{};
    ops_with_owner ops_{};
    std::deque<std::vector<std::uint8_t>> blocks_;
    std::vector<grow_call> grows_;
    std::uint8_t fill_;
    int stray_ops_ = 0;
};

// Bytes to and from hexadecimal text (uppercase out, either case in).
std::string to_hex(std::span<const std::uint8_t> b);
std::vector<std::uint8_t> from_hex(std::string_view s);  // throws std::invalid_argument

// Names of the status codes ("ok", "digest failed", ...), for people.
std::string status_name(fx::status s);

}  // namespace fxhost
