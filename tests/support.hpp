// Helpers shared by the test suites.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace fxtest {

std::vector<std::uint8_t> bytes_of(std::string_view s);
std::string upper_hex(std::span<const std::uint8_t> b);  // fxhost::to_hex
// n pseudo-random bytes, the same for the same seed.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed = 1);

// A library bound to a fresh stand-in host, with its catalogue and vector.
struct bound {
    explicit bound(std::string_view library_name);

    fxhost::library lib;
    std::unique_ptr<fxhost::host> host;
    fxhost::module_view mod;

    fx::func_impl fn(std::string_view name) const;  // fails the test if absent
    fx::status call(std::string_view name, fxhost::args& a, fxhost::result& r) const;
};

// Loads a private copy of the library's file, so that the image has never
// been bound (a library loaded once per process cannot be unbound).
fxhost::library load_fresh_copy(std::string_view library_name);

}  // namespace fxtest
