// The codes and flags that pass between a function library and its host:
// statuses, allocation and growth flags, dispatcher requests, argument types,
// the identification data's marks and the extension's digest kind. The records that carry them are
// in frame/records.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx {

// A function's status: 0 for success, otherwise one of the host codes below.
using status = std::uint32_t;

inline constexpr status status_ok = 0;
inline constexpr status status_digest_failed = 0x8001D802;  // "SHA256"
inline constexpr status status_invalid_input = 0x0001D804;  // the HEX functions
inline constexpr status status_grow_failed = 0x8001D811;    // result_reserve

// Flags the libraries pass to the host allocator and to a result's growth.
inline constexpr std::uint32_t alloc_flags = 0x2006;
inline constexpr std::uint32_t grow_flags = 0x40000000;

// The two requests module_dispatch answers.
inline constexpr std::int32_t request_catalog = 1;
inline constexpr std::int32_t request_impl_vector = 2;

// Argument type codes of a catalogue entry, 3 bits per argument.
inline constexpr std::uint32_t arg_type_numeric = 1;
inline constexpr std::uint32_t arg_type_character = 2;

// The attributes every catalogue entry carries.
inline constexpr std::uint32_t entry_attr1 = 0x42;
inline constexpr std::uint8_t entry_attr2[4] = {0x0A, 0x00, 0x20, 0x08};

// The error "SHA256" raises through the host's extension-unavailable
// service when the extension cannot be loaded.
inline constexpr std::int32_t ext_unavailable_code = 740;
inline constexpr std::int32_t ext_unavailable_detail = 274;

// What the dispatcher reports through the host's out-of-memory service when
// the host allocator refuses a request.
inline constexpr std::int32_t out_of_memory_code = 1016;
inline constexpr std::int32_t out_of_memory_detail = 0;

// What a host checks first in a library's identification data before it
// follows anything in it: the block's marker and magic, and the module
// descriptor's interface.
inline constexpr char image_marker[] = "QEL_Image_Information=";
inline constexpr std::uint32_t image_magic = 0xB0BDEBED;
inline constexpr std::uint32_t desc_interface_level = 1;
inline constexpr std::uint32_t desc_interface_code = 0x25D3;

// The kind of digest object the extension is asked for, and its digest size.
inline constexpr std::int32_t digest_kind_sha256 = 5;
inline constexpr std::size_t sha256_size = 32;

}  // namespace fx
