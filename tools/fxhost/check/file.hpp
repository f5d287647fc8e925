// fxhost check's look at the file before it is loaded: the path that a name
// resolved to, its size and SHA-256, and how that compares with a SHA256SUMS
// file (given with --sums, or, for a bare module name, the one at the top of
// the install the file came from).
#pragma once

#include <string>
#include <vector>

#include "tools/fxhost/check/report.hpp"

namespace fxhost {

// One line of a SHA256SUMS file (sha256sum's format: hash, blank, a blank or
// '*', path).
struct sum_entry {
    std::string hash;  // lowercase
    std::string path;  // as written
};

// Throws usage_error when the file cannot be read or names no file.
std::vector<sum_entry> read_sums(const std::string& file);

// The path a name resolves to, normalised, so that the report names the
// file plainly (not bin/../lib/fxlibs); this is the path then loaded.
std::string library_path(const std::string& name);

// Prints the file, size and sha256 lines, then checks the sums as above.
// Returns the path to load: exactly the file that was looked at.
std::string check_file(const std::string& name, const std::string& sums_file, tally& t);

}  // namespace fxhost
