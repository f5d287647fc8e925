// fxhost call's report: what the library did, printed for a person.
#pragma once

#include <cstddef>
#include <vector>

#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "host/extensions/extension.hpp"

namespace fxtool {

void show_result(const fxhost::result& r);
void show_messages(const fxhost::host& h);
void show_service_calls(const fxhost::host& h);
// The allocations from index from on, made when (e.g. "during the call").
void show_allocations(const std::vector<fxhost::allocation>& all, std::size_t from,
                      const char* when);
void show_grows(const fxhost::result& r, bool growable);
// Shown whether or not the call reached the extension.
void show_extension(const fxhost::ext_counters& e);

}  // namespace fxtool
