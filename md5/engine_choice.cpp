#include "md5/engine_choice.hpp"

namespace fx {

namespace {

// Module state beside the frame's two pointers: written by mcn_main, read by
// every digest. Accessed atomically (plain moves on x86-64) because a host
// may bind again while other threads digest; it writes the same value.
// Kept as its underlying byte: clang's atomic builtins take no enumeration.
constinit std::uint8_t bound_engine = static_cast<std::uint8_t>(md5_engine::scalar);

}  // namespace

md5_engine md5_bound_engine() {
    return static_cast<md5_engine>(__atomic_load_n(&bound_engine, __ATOMIC_RELAXED));
}

void md5_bind_engine() {
    const auto chosen = static_cast<std::uint8_t>(md5_engine_for(read_cpu_flags()));
    __atomic_store_n(&bound_engine, chosen, __ATOMIC_RELAXED);
}

}  // namespace fx
