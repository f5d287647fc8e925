// Loading a function library: finding its file, having it validated before
// the system sees it, mapping it and taking its two entry points. What the
// system decides lies behind system.hpp, in loader_posix.cpp and
// loader_windows.cpp.

#include "host/loader/loader.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "binfmt/validate.hpp"
#include "host/loader/guard_enforcement.hpp"
#include "host/loader/library_path.hpp"
#include "host/loader/system.hpp"
#include "host/loader/utf8.hpp"

namespace standin {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && os::same_name(s.substr(s.size() - suffix.size()), suffix);
}

// A name with a separator or the library suffix names a file; anything else
// is a bare module name.
bool is_path(std::string_view name) {
    return name.find_first_of(os::separators()) != std::string_view::npos ||
           ends_with(name, library_suffix());
}

// Where a bare module name ("fxhsum") is looked for (host/loader/library_path.hpp).
// Kept apart from resolve(), so that the lookup can change without touching
// the rule for file names.
std::string find_bare_module(std::string_view name) {
    return find_library_file(name, library_suffix(), os::executable_dir());
}

// A file name is made absolute against the current folder: handed over as
// given, a name without a separator would make the platform search its
// library path, and could load a system library of that name.
std::string resolve(std::string_view name) {
    if (!is_path(name)) return find_bare_module(name);
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path_of(name), ec);
    return ec ? std::string(name) : utf8_of(absolute.lexically_normal());
}

constinit std::atomic<bool> foreign_by_default{false};

}  // namespace

load_rules default_load_rules() { return load_rules{.allow_foreign = foreign_by_default.load()}; }

void set_default_load_rules(const load_rules& rules) { foreign_by_default = rules.allow_foreign; }

void set_copy_folder(std::string folder) { os::set_copy_folder(std::move(folder)); }
std::string copy_folder() { return os::chosen_copy_folder(); }

namespace os {

namespace {
std::mutex copy_folder_lock;
// Guarded by copy_folder_lock. Made at first use: not every standard library
// lets a std::string be constant-initialised.
std::string& chosen_folder() {
    static std::string folder;
    return folder;
}
}  // namespace

void set_copy_folder(std::string folder) {
    const std::lock_guard hold(copy_folder_lock);
    chosen_folder() = std::move(folder);
}

std::string chosen_copy_folder() {
    const std::lock_guard hold(copy_folder_lock);
    return chosen_folder();
}

}  // namespace os

std::string_view library_suffix() { return os::suffix(); }

bool is_library_file_name(std::string_view name_or_path) { return is_path(name_or_path); }

std::string resolve_library_path(std::string_view name_or_path) { return resolve(name_or_path); }

library library::load(std::string_view name_or_path) {
    return load(name_or_path, default_load_rules());
}

library library::load(std::string_view name_or_path, const load_rules& rules) {
    if (name_or_path.empty()) throw load_error("cannot load library '': no name given");
    library lib;
    lib.path_ = resolve(name_or_path);
    const std::string quoted = "library '" + std::string(name_or_path) + "'";
    const std::string named = lib.path_ == name_or_path ? quoted : quoted + " (" + lib.path_ + ")";
    // The reader's reasons are sentences about the file; the ones that say
    // it is no function library keep the form the tools have always shown.
    auto refused = [&](const binfmt::refusal& e) {
        switch (e.kind) {
            case binfmt::refusal_kind::not_a_function_library:
                return library_refused(named + " " + e.what());
            case binfmt::refusal_kind::malformed:
            case binfmt::refusal_kind::breaks_contract:
                break;
        }
        return library_refused("cannot load " + named + ": " + e.what());
    };
    os::opened_file file;
    os::open_library_file(file, lib.path_, named);
    binfmt::entry_offsets entries;
    try {
        entries = os::validate(file.bytes, rules);
    } catch (const binfmt::refusal& e) {
        throw refused(e);
    }
    os::mapped m;
    try {
        os::map_checked_file(m, file, lib.path_, quoted, named, entries);
    } catch (...) {
        lib.handle_ = m.handle;  // unloaded as lib goes
        throw;
    }
    lib.handle_ = m.handle;
    try {
        lib.guard_enforced_ = enforce_guard(m.handle);
    } catch (const guard_refused& e) {
        throw library_refused("cannot load " + named + ": " + e.what());
    }
    lib.mcn_main_ = reinterpret_cast<fx::mcn_main_fn>(m.mcn_main);
    lib.zqvercn1_ = reinterpret_cast<fx::zqvercn1_fn>(m.zqvercn1);
    return lib;
}

bool library::holds(const void* p, std::size_t n) const {
    if (!handle_ || !p || n == 0) return false;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    if (at + n < at) return false;
    return os::holds(handle_, at, n);
}

std::uintptr_t library::load_address() const { return handle_ ? os::load_address(handle_) : 0; }

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> library::code_ranges() const {
    if (!handle_) return {};
    return os::code_ranges(handle_);
}

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> library::image_ranges() const {
    if (!handle_) return {};
    return os::image_ranges(handle_);
}

library::library(library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      guard_enforced_(std::exchange(other.guard_enforced_, false)),
      path_(std::move(other.path_)),
      mcn_main_(std::exchange(other.mcn_main_, nullptr)),
      zqvercn1_(std::exchange(other.zqvercn1_, nullptr)) {}

library& library::operator=(library&& other) noexcept {
    if (this != &other) {
        library old(std::move(*this));
        handle_ = std::exchange(other.handle_, nullptr);
        guard_enforced_ = std::exchange(other.guard_enforced_, false);
        path_ = std::move(other.path_);
        mcn_main_ = std::exchange(other.mcn_main_, nullptr);
        zqvercn1_ = std::exchange(other.zqvercn1_, nullptr);
    }
    return *this;
}

library::~library() {
    if (handle_) os::unload(handle_, guard_enforced_);
}

library::dll_entry_fn library::pe_entry_point() const {
    if (!handle_) return nullptr;
    return reinterpret_cast<dll_entry_fn>(const_cast<void*>(os::pe_entry_point(handle_)));
}

}  // namespace standin
