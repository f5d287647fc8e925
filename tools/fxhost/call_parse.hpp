// fxhost call's reading of the command line: the function's arguments, typed
// by its catalogue entry, and the faults the host is told to make. Every
// mistake is a usage_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/calls/arguments.hpp"
#include "host/calls/catalogue.hpp"
#include "host/context/host.hpp"
#include "host/extensions/extension.hpp"

namespace fxhost {

// The longest argument file (@FILE) that fxhost reads: 256 MiB, well inside
// the 2 GiB that a character argument of the 32-bit-counting functions holds.
inline constexpr std::size_t argument_file_limit = std::size_t{256} << 20;

// Pushes argument i (1-based) of func as the catalogue types it (type);
// returns how it was read, for the report.
std::string push_argument(standin::args& list, const std::string& a, std::uint32_t type, int i,
                          const std::string& func);

// Whether e takes given arguments.
void check_count(const fx::func_entry& e, std::size_t given);

// The names of the module's functions, for a message.
std::string offered(const standin::module_view& v);

// The catalogue entry (1-based) of the function called name in the module
// of library lib; a usage_error that lists the functions on offer if none.
int function_index(const standin::module_view& v, const std::string& lib, const std::string& name);

// --fail-ext NAME[:STATUS]: a fault of standin::ext_fault_catalogue, with the
// status its failing step returns.
void apply_fail_ext(standin::extension& ext, const std::string& choice);
// The catalogue's names, for a message or the help.
std::string fail_ext_names();

}  // namespace fxhost
