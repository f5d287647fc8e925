// Pieces of the stand-in host that its source files share and nobody else
// needs: the routines reached from the assembly thunks, the capture areas the
// thunks write.
#pragma once

#include <cstdint>
#include <utility>

#include "host/context/host.hpp"

#if defined(__ELF__)
#define FXHOST_HIDDEN __attribute__((visibility("hidden")))
#else
#define FXHOST_HIDDEN
#endif

namespace standin::detail {

// The type of the host's routine behind a service whose stubs carry type T:
// T's own, never throwing (nothing may unwind into library code, which has
// no unwind tables). The math-error routine alone takes eight 64-bit
// arguments instead of the record pointer, so that a test sees the
// stack-passed ones arrive too (matherr_mix).
template <class T>
struct routine_of;
template <class R, class... A>
struct routine_of<R (*)(A...)> {
    using type = R(A...) noexcept;
};
template <class R, class... A>
struct routine_of<R (*)(A..., ...)> {
    using type = R(A..., ...) noexcept;
};
template <>
struct routine_of<fx::matherr_fn> {
    using type = std::int64_t(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                              std::int64_t, std::int64_t, std::int64_t) noexcept;
};
template <class T>
using routine_t = typename routine_of<T>::type;

using unexpected_routine = std::int64_t(std::int64_t, std::int64_t, std::int64_t,
                                        std::int64_t) noexcept;

}  // namespace standin::detail

// For every service of frame/services.inc, and for the slots that hold no
// service ("unexpected"):
//   standin_hidden_NAME  written by the thunk in hidden_thunks.S: [0] = r10
//                       (group), [1] = r11 (slot), as the thunk received them;
//   standin_thunk_NAME   the thunk, what the service directory holds: it
//                       stores r10 and r11 and jumps to standin_on_NAME;
//   standin_on_NAME      the routine behind it, in C++ (host.cpp).
extern "C" {

#define FX_SERVICE(name, group, slot, type)                      \
    FXHOST_HIDDEN extern std::uint64_t standin_hidden_##name[2]; \
    FXHOST_HIDDEN void standin_thunk_##name();                   \
    FXHOST_HIDDEN standin::detail::routine_t<fx::type> standin_on_##name;
#include "frame/services.inc"
#undef FX_SERVICE

FXHOST_HIDDEN extern std::uint64_t standin_hidden_unexpected[2];
FXHOST_HIDDEN void standin_thunk_unexpected();
FXHOST_HIDDEN standin::detail::unexpected_routine standin_on_unexpected;

// Entries into a thunk with a misaligned stack ([0]; [1] unused), counted by
// the thunks with a locked increment.
FXHOST_HIDDEN extern std::uint64_t standin_misaligned_entries[2];
}

namespace standin::detail {

// The service routines' way into the recordings of a host, which are private
// to it so that only what a library did ends up there. Recording never
// throws: an entry lost to a lack of memory is better than unwinding through
// library code, which has no unwind tables.
struct recorder {
    static void message(host& h, standin::message m) noexcept {
        try {
            h.record_message(std::move(m));
        } catch (...) {
        }
    }
    static void service(host& h, const service_call& c) noexcept {
        try {
            h.record_service(c);
        } catch (...) {
        }
    }
};

}  // namespace standin::detail
