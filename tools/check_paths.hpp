// fxhost check's reach into every path of a library that its known answers
// alone leave dark: the host services (the math-error stub, the dispatcher's
// out-of-memory report), every length across the digests' block boundaries
// against the platform's own digests, every capacity up to past 256 under
// each result rule with a sentinel beyond it, the growth of a result at and
// past its capacity, and digests computed on a freshly poisoned stack and
// result, so that state left from an earlier call cannot pass by luck.
#pragma once

#include <string>
#include <vector>

#include "host/context/host.hpp"
#include "tools/check_report.hpp"

namespace fxtool {

// The services, on a bound host whose library gave descriptor d.
void run_service_checks(tally& t, fxhost::host& h, const fx::module_desc* d);

// The paths of the functions (those of the library's catalogue).
void run_path_checks(tally& t, fxhost::host& h, const fxhost::module_view& v,
                     const std::vector<std::string>& functions);

// The digest functions on a context that has no provider service: as if the
// extension could not be loaded, and nothing of it reached. Binds h to lib
// again afterwards, with its provider service.
void run_provider_checks(tally& t, fxhost::host& h, const fxhost::library& lib,
                         const fxhost::module_view& v, const std::vector<std::string>& functions);

// Windows: the DLL's load-time entry answers 1 to each of the four
// notifications (nothing elsewhere, where there is none).
void run_entry_checks(tally& t, const fxhost::library& lib);

}  // namespace fxtool
