#include "md5/engine_choice.hpp"

namespace fx {

constinit std::uint8_t detail::bound_engine = static_cast<std::uint8_t>(md5_engine::scalar);

void md5_bind_engine() {
    const auto chosen = static_cast<std::uint8_t>(md5_engine_for(read_cpu_flags()));
    __atomic_store_n(&detail::bound_engine, chosen, __ATOMIC_RELAXED);
}

}  // namespace fx
