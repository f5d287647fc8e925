// Where a bare module name ("fxhsum") is looked for: the folders of
// FX_LIBRARY_PATH, then the running program's own folder, then ../lib/fxlibs
// from it (where an installed tree keeps the libraries on Linux).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace standin {

// The folders in the order they are searched, given the program's folder.
// FX_LIBRARY_PATH is split at ':' (';' on Windows); empty entries are skipped.
std::vector<std::string> library_search_path(const std::string& program_dir);

// The first file <folder>/<name><suffix> that exists, as an absolute name (a
// relative folder is taken against the current one). If none does, a
// load_error names every folder searched, in order.
std::string find_library_file(std::string_view name, std::string_view suffix,
                              const std::string& program_dir);

}  // namespace standin
