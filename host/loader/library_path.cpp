/*
 * Turns a bare module name into the absolute name of a library file. The search builds its folder
 * list afresh on each lookup, tries the file name in each folder in turn and stops at the first
 * regular file. Folders stay as configured, only normalised, until a candidate is made absolute,
 * so the error message shows them in that form.
 */
#include "host/loader/library_path.hpp"

#include <filesystem>
#include <system_error>

#include "host/loader/loader.hpp"
#include "host/loader/utf8.hpp"

namespace standin {

namespace {

#if defined(_WIN32)
constexpr char list_separator = ';';
constexpr char dir_separator = '\\';
#else
constexpr char list_separator = ':';
constexpr char dir_separator = '/';
#endif

// Against the current folder: the file tested is the file loaded, wherever
// the system would look for a relative name.
std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path_of(path), ec);
    return ec ? path : utf8_of(absolute);
}

std::string join(const std::string& dir, std::string_view rest) {
    // An empty dir gets a separator too, so it stands for the root: "" and "a.so" give "/a.so" on
    // Linux.
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir + std::string(rest);
    return dir + dir_separator + std::string(rest);
}

// "bin/../lib/fxlibs" as "lib/fxlibs", so that messages show where a folder is.
std::string normal(const std::string& path) { return utf8_of(path_of(path).lexically_normal()); }

}  // namespace

std::vector<std::string> library_search_path(const std::string& program_dir) {
    std::vector<std::string> dirs;
    if (const std::string list = environment_value("FX_LIBRARY_PATH"); !list.empty()) {
        std::string_view rest = list;
        // The views point into list, which must outlive the loop; "a::b" on Linux yields "a", then
        // an empty entry that is dropped, then "b".
        while (!rest.empty()) {
            const auto cut = rest.find(list_separator);
            const std::string_view dir = rest.substr(0, cut);
            if (!dir.empty()) dirs.emplace_back(dir);
            rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        }
    }
    dirs.push_back(program_dir);
    std::string installed = join(program_dir, "..");
    installed = join(installed, "lib");
    dirs.push_back(join(installed, "fxlibs"));
    // Purely textual: "/opt/x/bin/../lib/fxlibs" becomes "/opt/x/lib/fxlibs" without resolving
    // symbolic links.
    for (std::string& dir : dirs) dir = normal(dir);
    return dirs;
}

std::string find_library_file(std::string_view name, std::string_view suffix,
                              const std::string& program_dir) {
    const std::string file = std::string(name) + std::string(suffix);
    std::string searched;
    for (const std::string& dir : library_search_path(program_dir)) {
        std::string candidate = absolute_path(join(dir, file));
        std::error_code ec;
        // With ec nothing is thrown for a folder that is missing or cannot be read; the search
        // moves on to the next.
        if (std::filesystem::is_regular_file(path_of(candidate), ec)) return candidate;
        searched += (searched.empty() ? "" : ", ") + dir;
    }
    throw load_error("cannot load library '" + std::string(name) + "': no " + file +
                     " in the folders searched, in order: " + searched);
}

}  // namespace standin
