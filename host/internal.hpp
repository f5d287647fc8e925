// Pieces of the stand-in host that its source files share and nobody else
// needs: the routines reached from the assembly thunks, the capture areas the
// thunks write, and the bookkeeping of the digest extension.
#pragma once

#include <cstdint>
#include <utility>

#include "host/host.hpp"

#if defined(__ELF__)
#define FXHOST_HIDDEN __attribute__((visibility("hidden")))
#else
#define FXHOST_HIDDEN
#endif

extern "C" {

// Written by the thunks in hidden_thunks.S: [0] = r10 (group), [1] = r11
// (slot), as the thunk received them. One area per thunk.
FXHOST_HIDDEN extern std::uint64_t fxhost_hidden_matherr[2];
FXHOST_HIDDEN extern std::uint64_t fxhost_hidden_message[2];
FXHOST_HIDDEN extern std::uint64_t fxhost_hidden_ext_unavailable[2];
FXHOST_HIDDEN extern std::uint64_t fxhost_hidden_out_of_memory[2];
FXHOST_HIDDEN extern std::uint64_t fxhost_hidden_unexpected[2];
// Entries into a thunk with a misaligned stack ([0]; [1] unused), counted by
// the thunks with a locked increment.
FXHOST_HIDDEN extern std::uint64_t fxhost_misaligned_entries[2];

// The thunks: what the service directory holds. Each stores r10 and r11 and
// jumps to the routine of the same name with "thunk" replaced by "on".
FXHOST_HIDDEN void fxhost_thunk_matherr();
FXHOST_HIDDEN void fxhost_thunk_message();
FXHOST_HIDDEN void fxhost_thunk_ext_unavailable();
FXHOST_HIDDEN void fxhost_thunk_out_of_memory();
FXHOST_HIDDEN void fxhost_thunk_unexpected();

// The routines behind them, in C++ (host.cpp).
FXHOST_HIDDEN std::int64_t fxhost_on_matherr(std::int64_t a1, std::int64_t a2, std::int64_t a3,
                                             std::int64_t a4, std::int64_t a5, std::int64_t a6,
                                             std::int64_t a7, std::int64_t a8) noexcept;
FXHOST_HIDDEN void fxhost_on_message(const char* format, ...) noexcept;
FXHOST_HIDDEN void fxhost_on_ext_unavailable(std::int32_t code, std::int32_t detail) noexcept;
FXHOST_HIDDEN void fxhost_on_out_of_memory(std::int32_t code, std::int32_t detail) noexcept;
FXHOST_HIDDEN std::int64_t fxhost_on_unexpected(std::int64_t a1, std::int64_t a2, std::int64_t a3,
                                                std::int64_t a4) noexcept;
}

namespace fxhost::detail {

// The service routines' way into the recordings of a host, which are private
// to it so that only what a library did ends up there. Recording never
// throws: an entry lost to a lack of memory is better than unwinding through
// library code, which has no unwind tables.
struct recorder {
    static void message(host& h, fxhost::message m) noexcept {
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

// The digest extension keeps its providers and objects in one registry, so
// that a call with an unknown or stale pointer is counted instead of followed.
// These keep the registry in step with the hosts (extension.cpp).
void register_host(host* h);
void forget_host(host* h);  // also frees whatever the host's libraries left behind
host* find_host_by_provider(const fx::provider_service* p);

fx::load_fn extension_loader();

}  // namespace fxhost::detail
