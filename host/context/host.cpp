// The host context: service directory, group-used flags, allocator, and the
// service routines that record what a library asked of its host.

#include "host/context/host.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "frame/services.hpp"
#include "host/context/internal.hpp"

namespace standin {

namespace {

// The host of the innermost recording_scope.
std::atomic<host*> recording_host{nullptr};

// Larger requests are answered with null: no library here asks for more
// than a few hundred bytes, so such a size can only be a fault.
constexpr std::uint64_t largest_allocation = std::uint64_t{1} << 30;
constexpr std::uint64_t block_overhead = 64;

// Every slot of every group gets at least this many entries.
constexpr int slots_per_group = 96;
static_assert(slots_per_group >= fx::group39_slots && slots_per_group >= fx::group1_slots);

struct installed_service {
    int group;
    int slot;
    fx::host_routine routine;
};

// Every service of the libraries' list, each entered through its thunk.
constexpr installed_service installed_services[] = {
#define FX_SERVICE(name, group, slot, type) {group, slot, &standin_thunk_##name},
#include "frame/services.inc"
#undef FX_SERVICE
};

extension* recording_extension() noexcept {
    host* h = host::recording();
    return h ? &h->ext : nullptr;
}

std::array<std::uint64_t, 2> take_hidden(const std::uint64_t (&area)[2]) {
    return {area[0], area[1]};
}

void record_pair(const fx::service_id& service, std::int32_t code, std::int32_t detail,
                 std::array<std::uint64_t, 2> hidden) noexcept {
    host* h = host::recording();
    if (!h) return;
    service_call c;
    c.group = service.group;
    c.slot = service.slot;
    c.arg_count = 2;
    c.args[0] = code;
    c.args[1] = detail;
    c.hidden_group = hidden[0];
    c.hidden_slot = hidden[1];
    try {
        detail::recorder::service(*h, c);
    } catch (...) {
        // Out of memory while recording: the call goes unrecorded rather than
        // unwinding through library code, which has no unwind tables.
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

std::string message::text() const {
    std::string_view f = format;
    if (f.substr(0, 3) == "%1z") f.remove_prefix(3);
    std::string out;
    bool filled = false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (!filled && has_value && f.substr(i, 2) == "%d") {
            out += std::to_string(value);
            filled = true;
            ++i;
        } else {
            out += f[i];
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// The host
// ---------------------------------------------------------------------------

host::host() {
    allocator_.record.allocate = &host::allocate_entry;
    allocator_.owner = this;
    // A call through an extension record nobody handed out is the recording
    // host's to count, as every other stray call is.
    extension::count_strays_in(&recording_extension);

    tables_.assign(fx::service_groups,
                   std::vector<fx::host_routine>(slots_per_group, &standin_thunk_unexpected));
    for (const auto& s : installed_services) tables_[s.group][s.slot] = s.routine;
    for (int g = 0; g < fx::service_groups; ++g) directory_[g] = tables_[g].data();

    ctx_.services = directory_.data();
    ctx_.group_used = group_used_.data();
    ctx_.allocator = &allocator_.record;
    ctx_.provider = ext.service();
}

host::~host() {
    // A scope that outlives its host records into nothing from now on.
    host* self = this;
    recording_host.compare_exchange_strong(self, nullptr);
}

const fx::image_info* host::bind(const library& lib, std::uint64_t value) {
    if (!lib.mcn_main()) throw load_error("library '" + lib.path() + "' has no mcn_main");
    if (!gate) return lib.mcn_main()(&ctx_, value);
    return reinterpret_cast<const fx::image_info*>(
        gate(reinterpret_cast<const void*>(lib.mcn_main()), reinterpret_cast<std::uint64_t>(&ctx_),
             value));
}

fx::status host::call(fx::func_impl f, const fx::arg_list* args, fx::result_buf* result) const {
    if (!gate) return f(args, result);
    return static_cast<fx::status>(gate(reinterpret_cast<const void*>(f),
                                        reinterpret_cast<std::uint64_t>(args),
                                        reinterpret_cast<std::uint64_t>(result)));
}

void* host::dispatch(const fx::module_desc& d, std::int32_t request) const {
    if (!gate) return d.dispatch(request);
    return reinterpret_cast<void*>(
        gate(reinterpret_cast<const void*>(d.dispatch), static_cast<std::uint32_t>(request), 0));
}

host* host::recording() { return recording_host.load(); }

recording_scope::recording_scope(host& h) : outer_(recording_host.exchange(&h)) {}

recording_scope::~recording_scope() { recording_host.store(outer_); }

std::uint64_t host::misaligned_service_entries() {
    // Written by the thunks' locked increments; read as an atomic here.
    return __atomic_load_n(&standin_misaligned_entries[0], __ATOMIC_SEQ_CST);
}

void host::clear_group_used() { group_used_.fill(0); }

fx::host_routine host::set_routine(int group, int slot, fx::host_routine routine) {
    if (group < 0 || group >= fx::service_groups || slot < 0 ||
        slot >= static_cast<int>(tables_[group].size()))
        throw std::out_of_range("no service slot " + std::to_string(group) + "/" +
                                std::to_string(slot));
    fx::host_routine old = tables_[group][slot];
    tables_[group][slot] = routine;
    return old;
}

void host::set_user_value(std::uint64_t v) { ext.service()->user = v; }

void host::withhold_provider(bool withheld) { ctx_.provider = withheld ? nullptr : ext.service(); }

std::vector<allocation> host::allocations() const {
    std::lock_guard lock(mutex_);
    return allocations_;
}

std::vector<message> host::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<service_call> host::service_calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::array<std::uint64_t, 2> host::last_message_hidden() const {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return {};
    return {messages_.back().hidden_group, messages_.back().hidden_slot};
}

void host::clear_recordings() {
    std::lock_guard lock(mutex_);
    allocations_.clear();
    messages_.clear();
    calls_.clear();
}

void host::record_message(message m) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(m));
}

void host::record_service(service_call c) {
    std::lock_guard lock(mutex_);
    calls_.push_back(c);
}

void* host::allocate(std::uint64_t size, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    allocation a{size, flags, nullptr};
    // Each block is charged with what the host spends keeping it, so that
    // empty requests are not free either.
    const std::uint64_t charge = size > allocation_cap ? allocation_cap + 1 : size + block_overhead;
    if (charge > allocation_cap - allocated_) {
        // Only the first refusal is recorded: a library that keeps asking
        // must not grow the host's records without end.
        if (past_cap_) return nullptr;
        past_cap_ = true;
        if (past_cap) past_cap(allocation_cap);
    } else if (!fail_allocations && size <= largest_allocation) {
        try {
            // Filled with a known byte, so that what a library leaves alone
            // can be seen, and never empty, so that even size 0 gets a block
            // of its own.
            auto& block = blocks_.emplace_back(size ? size : 1, std::byte{fresh_block_fill});
            a.block = block.data();
            allocated_ += charge;
        } catch (const std::bad_alloc&) {
            a.block = nullptr;
        }
    }
    allocations_.push_back(a);
    return a.block;
}

void* host::allocate_entry(fx::host_allocator* self, std::uint64_t size, std::uint32_t flags) {
    static_assert(std::is_same_v<decltype(&host::allocate_entry), fx::alloc_fn>);
    static_assert(std::is_standard_layout_v<owned_allocator>);
    if (!self) return nullptr;
    auto* owned = reinterpret_cast<owned_allocator*>(self);
    try {
        return owned->owner->allocate(size, flags);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace standin

// ---------------------------------------------------------------------------
// Service routines, entered through the thunks of hidden_thunks.S
// ---------------------------------------------------------------------------

using standin::host;

// Each routine is declared in internal.hpp with the type its service's stubs
// carry (frame/services.inc), so a definition of another type does not
// compile. The math-error routine is what a test calls as a probe.
static_assert(std::is_convertible_v<decltype(&standin_on_matherr), standin::matherr_probe_fn>);

extern "C" std::int64_t standin_on_matherr(std::int64_t a1, std::int64_t a2, std::int64_t a3,
                                           std::int64_t a4, std::int64_t a5, std::int64_t a6,
                                           std::int64_t a7, std::int64_t a8) noexcept {
    const auto hidden = standin::take_hidden(standin_hidden_matherr);
    const std::array<std::int64_t, 8> args{a1, a2, a3, a4, a5, a6, a7, a8};
    if (host* h = host::recording()) {
        standin::service_call c;
        c.group = fx::services::matherr.group;
        c.slot = fx::services::matherr.slot;
        c.arg_count = 8;
        c.args = args;
        c.hidden_group = hidden[0];
        c.hidden_slot = hidden[1];
        standin::detail::recorder::service(*h, c);
    }
    return standin::matherr_mix(args);
}

extern "C" void standin_on_message(const char* format, ...) noexcept {
    const auto hidden = standin::take_hidden(standin_hidden_message);
    host* h = host::recording();
    if (!h) return;
    try {
        standin::message m;
        m.hidden_group = hidden[0];
        m.hidden_slot = hidden[1];
        if (format) {
            m.format = format;
            // A message carries at most one value, for its first "%d"; any
            // further one would have no argument behind it.
            if (m.format.find("%d") != std::string::npos) {
                std::va_list ap;
                va_start(ap, format);
                m.value = va_arg(ap, std::int64_t);
                va_end(ap);
                m.has_value = true;
            }
        } else {
            m.format = "(null format)";
        }
        standin::detail::recorder::message(*h, std::move(m));
    } catch (...) {
    }
}

extern "C" void standin_on_ext_unavailable(std::int32_t code, std::int32_t detail) noexcept {
    standin::record_pair(fx::services::ext_unavailable, code, detail,
                         standin::take_hidden(standin_hidden_ext_unavailable));
}

extern "C" void standin_on_out_of_memory(std::int32_t code, std::int32_t detail) noexcept {
    standin::record_pair(fx::services::out_of_memory, code, detail,
                         standin::take_hidden(standin_hidden_out_of_memory));
}

extern "C" std::int64_t standin_on_unexpected(std::int64_t a1, std::int64_t a2, std::int64_t a3,
                                              std::int64_t a4) noexcept {
    const auto hidden = standin::take_hidden(standin_hidden_unexpected);
    if (host* h = host::recording()) {
        standin::service_call c;
        c.group = static_cast<int>(hidden[0]);
        c.slot = static_cast<int>(hidden[1]);
        c.arg_count = 4;
        c.args = {a1, a2, a3, a4};
        c.hidden_group = hidden[0];
        c.hidden_slot = hidden[1];
        c.unexpected = true;
        standin::detail::recorder::service(*h, c);
    }
    return 0;
}
