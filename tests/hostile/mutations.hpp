// Broken copies of a library file, each with one flaw that has crashed or
// misled a system loader: tables moved past the image, counts that do not
// fit, an entry that leads out of the image. Used by the readers' unit test
// and, through the mutate program, by the tests of fxhost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fxtest {

using bytes = std::vector<std::uint8_t>;

// The flaws a PE file (a DLL) can be given, and those of an ELF shared
// object. (One more, "sysv-hash-loop", needs the older ELF hash table, which
// the libraries are not linked with.)
const std::vector<std::string>& pe_flaws();
const std::vector<std::string>& elf_flaws();

// The copy of file with the flaw (one of the above, or "truncate:N" for the
// first N bytes). Throws std::runtime_error if file lacks what the flaw
// changes.
bytes with_flaw(const bytes& file, std::string_view flaw);

}  // namespace fxtest
