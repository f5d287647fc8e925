// What the suite's groups share: calls with prepared arguments and results,
// the patterns they are made of, and how their outcomes are read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox/cases.hpp"
#include "blackbox/checks.hpp"
#include "blackbox/functions.hpp"
#include "blackbox/registry.hpp"
#include "host/calls/arguments.hpp"
#include "host/calls/catalogue.hpp"
#include "host/calls/conversions.hpp"
#include "host/calls/result.hpp"

namespace fxbb::detail {

using fxhost::hex_number;
using fxhost::result_fill;

// The stack below the caller's frame, written with one byte, so that a
// function called next finds no value of an earlier call where it should
// have written its own.
void poison_stack(std::uint8_t with);

using fxbb::pattern;
bytes as_bytes(std::string_view s);
bool all_are(std::span<const std::uint8_t> b, std::uint8_t x);

struct outcome {
    fx::status status = 0;
    std::int64_t length = 0;
    bytes data;                    // the first `look` bytes of the result's block
    std::uint32_t departures = 0;  // how the extension was called against its contract
};

// "": the extension was called as the contract says; else how it was not.
std::string contract_kept(const outcome& o);

// One call of slot k; the character arguments, then a numeric one if given.
outcome call(fxhost::host& h, const fxhost::module_view& v, int k, const std::vector<bytes>& texts,
             const double* number, fxhost::result& r, std::int64_t look);

// One recorded service call: that group and slot, these arguments, and the
// hidden group and slot the stub handed over.
bool is_service_call(const fxhost::service_call& c, int group, int slot,
                     std::initializer_list<std::int64_t> args);
// Only that group's used flag is set.
bool only_group_used(const fxhost::host& h, int group);

}  // namespace fxbb::detail
