// The suite's case runner: one call of a function with known arguments,
// compared with its known answer (known_answers.hpp).
#pragma once

#include <cstdint>

#include "blackbox/checks.hpp"
#include "blackbox/known_answers.hpp"
#include "host/calls/catalogue.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"

namespace fxbb {

// What the stand-in host leaves in the bytes of a result nobody wrote.
using fxhost::result_fill;

// A stand-in host with nothing broken and nothing recorded.
void reset(fxhost::host& h);

void run_case(group_checks& g, fxhost::host& h, const fxhost::module_view& v,
              const known::call_case& c);

}  // namespace fxbb
