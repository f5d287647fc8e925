// The small conversions people need to read what a library did (calls.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/records.hpp"

namespace fxhost {

// Bytes to and from hexadecimal text (uppercase out, either case in).
std::string to_hex(std::span<const std::uint8_t> b);
std::vector<std::uint8_t> from_hex(std::string_view s);  // throws std::invalid_argument

// Names of the status codes ("ok", "digest failed", ...), for people.
std::string status_name(fx::status s);

}  // namespace fxhost
