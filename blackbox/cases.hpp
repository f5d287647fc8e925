// The suite's case runner: one call of a function with known arguments,
// compared with its known answer (known_answers.hpp).
#pragma once

#include <cstdint>

#include "blackbox/checks.hpp"
#include "blackbox/known_answers.hpp"
#include "host/calls/catalogue.hpp"
#include "host/calls/result.hpp"

namespace blackbox {

struct suite_context;

// What the stand-in host leaves in the bytes of a result nobody wrote.
using standin::result_fill;

void run_case(group_checks& g, suite_context& ctx, const known::call_case& c);

}  // namespace blackbox
