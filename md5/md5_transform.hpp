// One compression on the record, for the tests only (md5_transform.cpp): no
// function of the library reaches it, so the library does not carry it.
#pragma once

#include <cstdint>

#include "md5/md5.hpp"

namespace fx {

// Compresses the 64 bytes at `block` into state.chain; touches nothing else.
void md5_transform(md5_state& state, const std::uint8_t* block);

}  // namespace fx
