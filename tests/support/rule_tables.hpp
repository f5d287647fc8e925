// The runners of the rule tables (blackbox/rule_tables.hpp) for the tests:
// the frame's routines and every function that keeps a rule run the same
// table as the black-box suite, each through a runner of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "blackbox/rule_tables.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"

namespace fxtest {

using blackbox::length_case;
using blackbox::length_case_text;
using blackbox::length_cases;
using blackbox::padded_case;
using blackbox::padded_cases;
using blackbox::sized_case;
using blackbox::sized_cases;

// --- the blank-padding rule ----------------------------------------------------

standin::result padded_result(const padded_case& c);
void expect_padded(const padded_case& c, const standin::result& r,
                   std::span<const std::uint8_t> digest);

// --- the sized rule ----------------------------------------------------------------

standin::result sized_result(const sized_case& c);
// data_before: the result's data on entry, which a growth is handed.
void expect_sized(const sized_case& c, const standin::result& r, const void* data_before,
                  std::string_view text);

// The result was grown once, from the block at data_before to grow_size bytes
// with the growth flags, or, when grow_size is 0, not at all.
void expect_growth(const standin::result& r, const void* data_before, std::int64_t grow_size);

}  // namespace fxtest
