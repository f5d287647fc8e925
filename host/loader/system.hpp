// What the loader leaves to the system it runs on, one source file each
// (loader_posix.cpp, loader_windows.cpp): how names compare, where the
// executable lies, how the file is read and held, which format it is
// validated as, and how the validated bytes are loaded and unloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binfmt/validate.hpp"

namespace standin::os {

// The library suffix and the path separators.
std::string_view suffix();
std::string_view separators();
// Whether two file names (or their tails) name the same file.
bool same_name(std::string_view a, std::string_view b);

std::string executable_dir();  // throws load_error

// No function library comes near this; a larger file is refused unread.
inline constexpr std::uint64_t largest_library_file = std::uint64_t{64} << 20;

// A library file as read, held by the system until it is loaded.
struct opened_file {
    std::vector<std::uint8_t> bytes;
    struct held_open;
    std::unique_ptr<held_open> held;
    opened_file();
    opened_file(const opened_file&) = delete;
    opened_file& operator=(const opened_file&) = delete;
    ~opened_file();
};
// Throws load_error, or library_refused for what is no regular file or too
// large; named is how messages name the file.
void open_library_file(opened_file& f, const std::string& path, const std::string& named);

// The file's format on this system; throws binfmt::refusal.
binfmt::entry_offsets validate(std::span<const std::uint8_t> file, const binfmt::load_rules& rules);

// What the system made of a validated file.
struct mapped {
    void* handle = nullptr;
    void* mcn_main = nullptr;
    void* zqvercn1 = nullptr;
};
// The copy folder the operator chose (loader.hpp), empty for none.
void set_copy_folder(std::string folder);
std::string chosen_copy_folder();

// Windows: called, where set, with the private copy's path between its
// writing and its opening for the load: the gap that the tests use to change
// the copy, and that the load must survive.
using copy_hook = void (*)(const wchar_t* copy);
inline constinit copy_hook after_private_copy_written = nullptr;
void map_checked_file(mapped& lib, opened_file& file, const std::string& path,
                      const std::string& quoted, const std::string& named,
                      const binfmt::entry_offsets& entries);

// For a loaded library's handle: what library::holds, code_ranges,
// ~library and pe_entry_point answer.
bool holds(const void* handle, std::uintptr_t at, std::size_t n);
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code_ranges(const void* handle);
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> image_ranges(const void* handle);
std::uintptr_t load_address(const void* handle);
void unload(void* handle, bool guard_enforced);
const void* pe_entry_point(const void* handle);

}  // namespace standin::os
