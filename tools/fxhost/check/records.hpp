// fxhost check's checks of a library's records: identification block,
// version record, module descriptor, catalogue and implementation vector,
// each compared with values fixed here or in records.cpp, never with
// what the library says of itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox/catalogues.hpp"
#include "frame/records.hpp"
#include "host/loader/loader.hpp"
#include "tools/fxhost/check/report.hpp"

namespace fxtool {

// Every call the check makes into a library: on poisoned registers
// (fxbb::poisoned_call), callee-saved ones included, counting the calls that
// did not give those back. The host's gate (fxhost::library_gate) too.
std::uint64_t call_poisoned(const void* entry, std::uint64_t a0, std::uint64_t a1);
struct poisoned_calls {
    int made = 0;
    int broken = 0;  // did not give back every callee-saved register and rsp
};
poisoned_calls poisoned_calls_made();

// What the catalogue of each library must hold: the libraries' own lists.
using expected_module = fxbb::library_catalogue;

// The module of fxbb::catalogues that the descriptor names, or null.
const expected_module* find_module(const fx::module_desc* d);

// The records against the host's rules (frame/record_rules.hpp), and what
// no rule of a single field says: the version record's copy, the module name
// against the file's, the library's own math-error handlers.
void check_image(group_checks& g, const fxhost::library& lib, const fx::image_info* im);
void check_version(group_checks& g, const fxhost::library& lib, const fx::image_info* im);
void check_desc(group_checks& g, const fxhost::library& lib, const fx::module_desc* d);
void check_catalog(group_checks& g, const fx::module_desc* d, const expected_module* m);
void check_vector(group_checks& g, const fx::module_desc* d, const expected_module* m);

}  // namespace fxtool
