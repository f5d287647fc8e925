// The numbers and versions the README and integration.md state (and a
// comment in the library that keeps its number), held to the code's: each
// document is read, every claim it makes is found by the words
// around its value, and a value that differs from the code's, a claim no
// longer found, or the code's value standing where no claim covers it is
// reported with its file and line.
#pragma once

#include <string>
#include <vector>

namespace fxinterface {

// Prints what is wrong to standard error; true when nothing is.
bool check_claims(const std::vector<std::string>& files);

}  // namespace fxinterface
