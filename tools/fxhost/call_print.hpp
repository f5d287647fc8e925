// fxhost call's report: what the library did, printed for a person.
#pragma once

#include <cstddef>
#include <vector>

#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "host/extensions/extension.hpp"

namespace fxhost {

// At most the first result_shown bytes of the result, and what the rest is.
inline constexpr std::size_t result_shown = 1024;
void show_result(const standin::result& r);
// The result's bytes alone: in hexadecimal on one line, or raw as they are.
void print_result_only(const standin::result& r, bool raw);
void show_messages(const standin::host& h);
void show_service_calls(const standin::host& h);
// The allocations from index from on, made when (e.g. "during the call").
void show_allocations(const std::vector<standin::allocation>& all, std::size_t from,
                      const char* when);
void show_grows(const standin::result& r, bool growable);
// Shown whether or not the call reached the extension.
void show_extension(const standin::ext_counters& e);

}  // namespace fxhost
