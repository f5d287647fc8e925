// fxhost check's fault runner: what a function must do when the digest
// extension or the result's growth fails.
#pragma once

#include <string>

#include "host/context/host.hpp"
#include "tools/check_report.hpp"

namespace fxtool {

// Runs every fault that applies to function (none for one that does not use
// the extension) and reports them as one group; false when there are none.
bool run_faults(tally& t, fxhost::host& h, const fxhost::module_view& v,
                const std::string& function);

}  // namespace fxtool
