/*
 * Performs one case at a time against a library loaded in this process and returns what could be
 * seen of it. run picks the method by the case's action; those that test a call clear the host's
 * recordings first, make the call, then copy the result and the recordings into an observation.
 * The library must be opened before dispatch, function and concurrent cases, since these read the
 * view that open fills. A case that cannot be performed comes back as not done, with a reason,
 * instead of throwing.
 */
#include "blackbox/local_executor.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "blackbox/trampolines.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/result.hpp"

namespace blackbox {

namespace {

// Totals for the whole process, which only grow. They are atomic so that calls counted on
// different threads are not lost. The poisoned calls made in bind and call_function are not among
// them.
std::atomic<int> gate_calls{0}, gate_broken{0};

// Kept out of line and its writes kept, so that the compiler leaves it alone.
[[gnu::noinline]] void poison_stack(std::uint8_t with) {
    // The 64 KiB are given up on return, but their contents stay below the stack pointer, where
    // the frames of the next call will lie. Code that reads a local it never wrote then meets this
    // value, provided the call follows directly.
    volatile std::uint8_t area[64 * 1024];
    for (std::size_t i = 0; i < sizeof area; ++i) area[i] = with;
    asm volatile("" : : "r"(area) : "memory");
}

// Runs f with the stack pointer moved down by 16 * steps bytes, so that a
// callee meets every position of rsp within 256 bytes across 16 steps.
[[gnu::noinline]] void at_stack_step(int steps, const std::function<void()>& f) {
    // The extra 16 bytes keep the size above zero at step 0. The space is released when this
    // function returns, so f has to run inside it.
    auto* gap = static_cast<volatile std::uint8_t*>(
        __builtin_alloca(static_cast<std::size_t>(16 * steps + 16)));
    gap[0] = 0;
    f();
    // Using gap after the call keeps the block alive while f runs; otherwise the compiler could
    // drop it and the shift with it.
    asm volatile("" : : "r"(gap) : "memory");
}

// Steps 0 to 63 shift the stack, with at most 16 * 63 + 16 = 1024 bytes taken; any other value
// means a plain call.
void run_at(const call_case& c, const std::function<void()>& f) {
    if (c.stack_step >= 0 && c.stack_step < 64)
        at_stack_step(c.stack_step, f);
    else
        f();
}

std::uint64_t word(const void* p) { return reinterpret_cast<std::uint64_t>(p); }

// The bytes of the library's image as they lie, its sanitizers' redzones
// among them in an instrumented build: read one by one, unchecked, so that
// the copy is not taken for an overflow (nor turned into a memcpy that is).
[[gnu::no_sanitize_address]] bytes image_bytes(std::uintptr_t start, std::size_t n) {
    bytes out(n);
    const auto* p = reinterpret_cast<const volatile std::uint8_t*>(start);
    for (std::size_t i = 0; i < n; ++i) out[i] = p[i];
    return out;
}

// Appends in list order, so the position in the case is the position the function sees. The loop
// takes references, so the pointer for a raw argument leads to the case's own bytes and not to a
// copy that ends with the iteration.
standin::args make_args(const std::vector<known::arg>& list) {
    standin::args a;
    for (const auto& x : list) {
        switch (x.how) {
            case known::arg::kind::character:
                a.text(x.bytes);
                break;
            case known::arg::kind::raw:
                a.raw_char(x.length, reinterpret_cast<const std::uint8_t*>(x.bytes.data()));
                break;
            case known::arg::kind::number:
                a.number(x.number);
                break;
            case known::arg::kind::bits:
                a.number_bits(x.bits);
                break;
            case known::arg::kind::missing:
                a.missing();
                break;
            case known::arg::kind::null_number:
                a.null_number();
                break;
        }
    }
    return a;
}

// Runs before a call so that the recordings read afterwards belong to that call alone. The
// allocation failure set here stays in force until a caller switches it off or the next reset
// replaces it.
void reset(standin::host& h, const call_case& c) {
    h.ext.faults = c.faults;
    h.ext.counters.reset();
    h.clear_recordings();
    h.clear_group_used();
    h.fail_allocations = c.fail_allocations;
}

counters_seen counted(const standin::ext_counters& e) {
    return {.loads = e.loads,
            .refused_loads = e.refused_loads,
            .bad_loads = e.bad_loads,
            .releases = e.releases,
            .creates = e.creates,
            .destroys = e.destroys,
            .bad_calls = e.bad_calls,
            .updates = e.updates,
            .finals = e.finals,
            .departures = e.departures};
}

// data_before is the buffer's address from before the call; comparing against it shows whether the
// result was moved. For a grow, the same comparison tells whether the buffer was still the
// original one at that request. look sets how many bytes are read back.
void observe_result(observation& o, const standin::result& r, const void* data_before,
                    std::int64_t look) {
    o.length = r.buf().length;
    o.reserved = r.buf().reserved;
    o.data_null = r.buf().data == nullptr;
    o.data_moved = r.buf().data != data_before;
    o.data = r.bytes(look);
    for (const auto& g : r.grows()) o.grows.push_back({g.size, g.flags, g.data == data_before});
    o.stray_ops = r.stray_op_calls();
}

observation not_done(std::string why) {
    observation o;
    o.done = false;
    o.why = std::move(why);
    return o;
}

// How many gated calls there were, and how many of them broke the rules.
observation gate_tally() {
    observation o;
    o.words = {static_cast<std::uint64_t>(gate_calls.load()),
               static_cast<std::uint64_t>(gate_broken.load())};
    return o;
}

}  // namespace

// Hands back only the result; a call that broke the rules shows up in the tally and not here.
std::uint64_t counted_poisoned_call(const void* target, std::uint64_t a0, std::uint64_t a1) {
    const poisoned_outcome o = poisoned_call(target, a0, a1);
    ++gate_calls;
    if (!o.kept()) ++gate_broken;
    return o.result;
}

// Has to run before the next reset, which clears what is copied here.
void local_executor::observe_host(observation& o) const {
    o.ext = counted(h_.ext.counters);
    o.messages = h_.messages();
    o.service_calls = h_.service_calls();
    const auto used = h_.group_used();
    o.group_used.assign(used.begin(), used.end());
    o.allocations = h_.allocations();
}

// Reads memory only when p is exactly the start of a block the host recorded. A null pointer or
// any other value gives no bytes and is never followed, so a raw return value can be passed in.
bytes local_executor::host_block(const void* p) const {
    if (!p) return {};
    for (const auto& a : h_.allocations())
        if (a.block == p) {
            const auto* b = static_cast<const std::uint8_t*>(p);
            // At most 1 MiB is copied: a block of 3 MiB gives its first 1048576 bytes.
            return bytes(b, b + std::min<std::uint64_t>(a.size, std::uint64_t{1} << 20));
        }
    return {};
}

// Loading is refused because this executor is given a library that is already loaded. The return
// after the switch catches an action value outside the enumeration.
observation local_executor::run(const call_case& c) {
    switch (c.what) {
        case action::load:
            return not_done("the library is loaded already");
        case action::version:
            return read_version(c);
        case action::bind:
            return bind(c);
        case action::open:
            return open();
        case action::snapshot:
            return snapshot();
        case action::entry:
            return call_entry(c);
        case action::dispatch:
            return dispatch(c);
        case action::matherr_probe:
            return probe_matherr(c);
        case action::function:
            return call_function(c);
        case action::concurrent:
            return call_concurrently(c);
        case action::dll_entry:
            return call_dll_entry(c);
        case action::gate_tally:
            return gate_tally();
    }
    return not_done("no such action");
}

observation local_executor::read_version(const call_case& c) {
    // Checked before the conversion to size_t, where a negative capacity would turn into a huge
    // size.
    if (c.result.capacity < 0 || c.result.capacity > 4096)
        return not_done("no record of that size");
    // Filled beforehand and returned whole, so that bytes the entry did not write can be told by
    // the fill value.
    bytes record(static_cast<std::size_t>(c.result.capacity), c.result.fill);
    observation o;
    const auto entry = reinterpret_cast<const void*>(lib_.zqvercn1());
    o.status = c.way == call_way::poisoned
                   ? counted_poisoned_call(entry, word(record.data()), 0)
                   : lib_.zqvercn1()(reinterpret_cast<fx::version_record*>(record.data()));
    o.data = std::move(record);
    return o;
}

observation local_executor::bind(const call_case& c) {
    // Set before either way of binding, so that the library finds the provider present or withheld
    // when it is bound.
    h_.withhold_provider(c.withhold_provider);
    observation o;
    if (c.way == call_way::poisoned) {
        // The first binding of the process, which sets the library up
        // (its stack guard on Windows, its MD5 engine): code that
        // reads a register it never wrote meets a value no earlier
        // call left there.
        const poisoned_outcome p =
            poisoned_call(reinterpret_cast<const void*>(lib_.mcn_main()), word(h_.context()), 0);
        o.status = p.result;
        o.clobbered = p.clobbered;
        o.rsp_moved = p.rsp_moved;
    } else {
        o.status = word(h_.bind(lib_));
    }
    return o;
}

observation local_executor::open() {
    // A view given is the library as it was bound for this run (on
    // a stand-in processor, say): binding again could change that.
    try {
        // Opens only once: a view that already has a catalog is reported as it is. A load error
        // becomes a reason in the observation.
        if (!view_.catalog) view_ = standin::open_module(h_, lib_);
    } catch (const standin::load_error& e) {
        return not_done(e.what());
    }
    observation o;
    // The reader must take the words in this order: image, descriptor, entries, count. The count
    // passes through 32 bits first, so that a negative one is not spread over the upper half: -1
    // becomes 4294967295.
    o.words = {word(view_.image), word(view_.desc), word(view_.catalog->entries),
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(view_.count()))};
    return o;
}

observation local_executor::snapshot() const {
    observation o;
    std::size_t total = 0;
    for (const auto& [start, end] : lib_.image_ranges()) {
        // An empty or reversed range is skipped, as its difference would otherwise wrap to a huge
        // size.
        if (end <= start) continue;
        // The limit holds for all ranges together. With a limit of 100, ranges of 80 and 50 bytes
        // give 80 and 20. As n never exceeds what is left, total cannot pass the limit and the
        // subtraction cannot wrap.
        const std::size_t n = std::min<std::size_t>(end - start, longest_snapshot - total);
        o.memory.push_back({start, image_bytes(start, n)});
        total += n;
    }
    return o;
}

// Here c.slot carries the reason code for the load-time entry, not the slot of a function. The
// host is neither reset nor observed.
observation local_executor::call_dll_entry(const call_case& c) const {
    const auto entry = lib_.pe_entry_point();
    if (!entry) return not_done("no load-time entry");
    observation o;
    o.status = static_cast<std::uint64_t>(
        entry(lib_.native_handle(), static_cast<std::uint32_t>(c.slot), nullptr));
    return o;
}

observation local_executor::call_entry(const call_case& c) {
    // Whatever the parent asks, the child calls only into the library.
    const auto* target = reinterpret_cast<const void*>(c.target);
    if (!lib_.holds(target, 1)) return not_done("the target lies outside the library");
    reset(h_, c);
    observation o;
    // Calls and counts by hand instead of through counted_poisoned_call, because the observation
    // also needs the clobbered registers and the stack pointer's movement.
    const poisoned_outcome p = poisoned_call(target, c.a0, c.a1);
    ++gate_calls;
    if (!p.kept()) ++gate_broken;
    o.status = p.result;
    o.clobbered = p.clobbered;
    o.rsp_moved = p.rsp_moved;
    // The result may be a plain number; host_block compares it with the recorded blocks before it
    // reads anything.
    o.block = host_block(reinterpret_cast<const void*>(p.result));
    observe_host(o);
    return o;
}

observation local_executor::dispatch(const call_case& c) {
    if (!view_.desc) return not_done("the library is not open");
    reset(h_, c);
    observation o;
    // The block is copied right after the dispatch, and the allocation failure is lifted only once
    // the library has returned.
    run_at(c, [&] {
        const void* p = h_.dispatch(*view_.desc, c.slot);
        o.status = word(p);
        o.block = host_block(p);
    });
    h_.fail_allocations = false;
    observe_host(o);
    return o;
}

observation local_executor::probe_matherr(const call_case& c) {
    if (!view_.desc || !view_.desc->matherr_double) return not_done("no math-error handler");
    reset(h_, c);
    // The handler is called through a type that takes eight numbers, all filled from the case, and
    // its return value becomes the status.
    const auto probe = reinterpret_cast<standin::matherr_probe_fn>(
        reinterpret_cast<void*>(view_.desc->matherr_double));
    const auto& a = c.numbers;
    observation o;
    o.status = static_cast<std::uint64_t>(probe(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
    observe_host(o);
    return o;
}

observation local_executor::call_function(const call_case& c) {
    // Slots count from 1, so the last valid one equals the count.
    if (c.slot < 1 || c.slot > view_.count()) return not_done("no function in that slot");
    const fx::func_impl f = view_.impl(c.slot);
    const result_spec& s = c.result;
    standin::result r(s.capacity, s.length, s.growable, s.reserved, s.fill);
    r.fail_grow = s.fail_grow;
    // Taken before the call, since the function may have the buffer replaced and observe_result
    // needs the old address to notice.
    const std::uint8_t* before = r.buf().data;
    standin::args a = make_args(c.args);
    // A count of 0 or more overrides what the list claims without removing arguments; -1 leaves
    // the true number.
    if (c.count >= 0) a.set_count(c.count);
    reset(h_, c);
    observation o;
    run_at(c, [&] {
        // Done inside the shifted frame and directly before the call, so that the filled area lies
        // where the function's own frames will be. A negative value switches it off.
        if (c.poison_stack >= 0) poison_stack(static_cast<std::uint8_t>(c.poison_stack));
        switch (c.way) {
            case call_way::plain:
                o.status = h_.call(f, a.get(), r.get());
                break;
            case call_way::poisoned: {
                poisoned_outcome p{};
                o.status = poisoned_call(f, a.get(), r.get(), &p);
                o.clobbered = p.clobbered;
                o.rsp_moved = p.rsp_moved;
                break;
            }
            case call_way::upper_xmm: {
                // Only asked for where the processor has the registers: on
                // a stand-in processor cpuid here says what the stand-in is,
                // not what the processor can run.
                std::uint64_t status = 0;
                o.upper_xmm_written = upper_xmm_written(reinterpret_cast<const void*>(f),
                                                        word(a.get()), word(r.get()), &status);
                o.status = status;
                break;
            }
        }
    });
    // Lifted before the observations are gathered, so that the failure applies to the tested call
    // and not to what follows.
    h_.fail_allocations = false;
    observe_result(o, r, before, s.look);
    observe_host(o);
    return o;
}

observation local_executor::call_concurrently(const call_case& c) {
    if (c.slot < 1 || c.slot > view_.count()) return not_done("no function in that slot");
    if (c.threads.size() > 64) return not_done("too many threads");
    const fx::func_impl f = view_.impl(c.slot);
    reset(h_, c);
    observation o;
    // Sized before any thread starts: each thread then appends only to its own element, which
    // needs no lock and is never moved by a growing outer vector.
    o.threads.resize(c.threads.size());
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < c.threads.size(); ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because all threads are joined before the function returns.
        pool.emplace_back([&, t] {
            for (const auto& call : c.threads[t]) {
                standin::args a = make_args(call);
                // Each call gets its own arguments and a fresh result of capacity 1024, so the
                // threads share only the library and the host.
                standin::result r(1024, 0);
                const fx::status s = f(a.get(), r.get());
                o.threads[t].push_back({s, r.bytes()});
            }
        });
    }
    // The host is observed after the last thread has ended; its recordings cover all threads
    // together, as there was one reset for them all.
    for (auto& th : pool) th.join();
    observe_host(o);
    return o;
}

}  // namespace blackbox
