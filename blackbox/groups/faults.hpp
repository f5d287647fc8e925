// The failures of the digest extension and of a result's growth, and what a
// function must do under each: its row names its list.
#pragma once

#include <vector>

#include "blackbox/functions.hpp"
#include "blackbox/registry.hpp"

namespace blackbox {

std::vector<fault> sha256_faults();
std::vector<fault> hex_faults();
std::vector<fault> hmac_faults();

void run_faults(suite_context& ctx, const function_descriptor* fn);

}  // namespace blackbox
