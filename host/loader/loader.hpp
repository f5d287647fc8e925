// Loading a function library: finding its file, mapping it and taking its two
// entry points (loader.cpp, with loader_posix.cpp or loader_windows.cpp).
// Nothing in the file is called here.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binfmt/validate.hpp"
#include "frame/records.hpp"

namespace standin {

struct load_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A file refused before it was loaded: none of its code has run. A distinct
// kind of load_error, so that a tool can give it a status of its own; the
// validators' refusals (binfmt/validate.hpp) become one, with the file's name.
struct library_refused : load_error {
    using load_error::load_error;
};

// What the host accepts beyond a well-formed file (binfmt/validate.hpp).
using load_rules = binfmt::load_rules;

// What library::load(name) applies: strict unless a tool was told otherwise.
load_rules default_load_rules();
void set_default_load_rules(const load_rules& rules);

// Windows: the folder in which the private copies of the checked files are
// made, each in a folder of its own: this one where set (an empty one
// unsets it), else FXHOST_COPY_FOLDER from the environment, else the
// temporary folder. A folder that does not exist refuses every load.
// Elsewhere the copy lives in memory and this is kept for nothing.
void set_copy_folder(std::string folder);
std::string copy_folder();

// ".dll" on Windows, ".so" on Linux.
std::string_view library_suffix();

// Whether library::load takes name_or_path as a file name rather than a bare
// module name, and the file it would load (looked up, or made absolute),
// without loading it.
bool is_library_file_name(std::string_view name_or_path);
std::string resolve_library_path(std::string_view name_or_path);

// A loaded function library. A bare module name ("fxhsum") is looked up with
// the platform's suffix as host/loader/library_path.hpp says; a name with a path
// separator ("/", and "\\" on Windows) or the suffix is a file name, relative
// to the current folder. load() reads the file first and refuses it
// (library_refused) unless it is well formed, exports
// both entry points as functions (on Windows by name, at ordinals 1 and 2)
// and keeps the library contract; a refused file is never handed to the
// system's loader. On Windows the host then enforces Control Flow Guard for
// the library where the system does not (host/loader/guard_enforcement.hpp), and
// with FXHOST_MOVE_LIBRARIES=1 in the environment it first reserves the
// address the library prefers, so that the system has to load it elsewhere
// and apply its relocations, as address space layout randomisation makes it
// do on every boot.
class library {
public:
    static library load(std::string_view name_or_path);  // throws load_error
    static library load(std::string_view name_or_path, const load_rules& rules);

    library(library&&) noexcept;
    library& operator=(library&&) noexcept;
    ~library();  // unloads

    const std::string& path() const { return path_; }
    fx::mcn_main_fn mcn_main() const { return mcn_main_; }  // ordinal 1 / symbol
    fx::zqvercn1_fn zqvercn1() const { return zqvercn1_; }  // ordinal 2 / symbol
    void* native_handle() const { return handle_; }
    // Whether the n bytes at p lie inside the library's own loaded image.
    bool holds(const void* p, std::size_t n) const;
    // Where the library's code lies in memory: [start, end) of each
    // executable segment, to its whole pages (Linux), or section (Windows).
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code_ranges() const;
    // Where the whole loaded image lies, each range readable: [start, end)
    // of each loaded segment (Linux), or of the headers and each section
    // (Windows).
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> image_ranges() const;
    // Where the system put it: what an address in it is counted from, for a
    // symbolizer (Linux: the load bias, where the file's address 0 lies;
    // Windows: the module handle, the image base as loaded).
    std::uintptr_t load_address() const;

    // Windows: the entry point that the PE header names (null elsewhere).
    using dll_entry_fn = fx::dll_entry_fn;
    dll_entry_fn pe_entry_point() const;

private:
    library() = default;
    void* handle_ = nullptr;
    bool guard_enforced_ = false;  // host/loader/guard_enforcement.hpp
    std::string path_;
    fx::mcn_main_fn mcn_main_ = nullptr;
    fx::zqvercn1_fn zqvercn1_ = nullptr;
};

}  // namespace standin
