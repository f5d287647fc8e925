// What the suite's groups share: cases with prepared arguments and results,
// the patterns they are made of, and how their observations are read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox/cases.hpp"
#include "blackbox/checks.hpp"
#include "blackbox/executor.hpp"
#include "blackbox/functions.hpp"
#include "blackbox/registry.hpp"
#include "host/calls/conversions.hpp"

namespace blackbox::detail {

using standin::hex_number;
using standin::result_fill;

using blackbox::pattern;
bytes as_bytes(std::string_view s);
bool all_are(std::span<const std::uint8_t> b, std::uint8_t x);

// Character arguments of these bytes, then a numeric one if given.
std::vector<known::arg> text_args(const std::vector<bytes>& texts, const double* number = nullptr);

// A call of fn with those arguments into a result as r says.
call_case function_case(const suite_context& ctx, const function_descriptor& fn,
                        const std::vector<bytes>& texts, const double* number = nullptr,
                        result_spec r = {});
// The case run; one the executor could not perform ends the suite.
observation run(suite_context& ctx, const call_case& c);
observation call(suite_context& ctx, const function_descriptor& fn, const std::vector<bytes>& texts,
                 const double* number = nullptr, result_spec r = {});

// "": the extension was called as the contract says; else how it was not.
std::string contract_kept(const observation& o);

// One recorded service call: that group and slot, these arguments, and the
// hidden group and slot the stub handed over.
bool is_service_call(const standin::service_call& c, int group, int slot,
                     std::initializer_list<std::int64_t> args);
// Only that group's used flag is set.
bool only_group_used(const observation& o, int group);

}  // namespace blackbox::detail
