// Loading a function library: finding its file, mapping it and taking its two
// entry points, by symbol name on Linux and by ordinal on Windows.

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "host/host.hpp"
#include "host/library_path.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace fxhost {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    std::string_view tail = s.substr(s.size() - suffix.size());
#if defined(_WIN32)
    // Windows file names do not tell case apart.
    for (std::size_t i = 0; i < tail.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(tail[i]) != lower(suffix[i])) return false;
    }
    return true;
#else
    return tail == suffix;
#endif
}

#if defined(_WIN32)
constexpr std::string_view separators = "/\\";
#else
constexpr std::string_view separators = "/";
#endif

// A name with a separator or the library suffix names a file; anything else
// is a bare module name.
bool is_path(std::string_view name) {
    return name.find_first_of(separators) != std::string_view::npos ||
           ends_with(name, library_suffix());
}

#if defined(_WIN32)

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    UINT page = CP_UTF8;
    int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
    if (n <= 0) {
        page = CP_ACP;
        n = MultiByteToWideChar(page, 0, s.data(), int(s.size()), nullptr, 0);
    }
    std::wstring w(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(page, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string error_text(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s = n && text ? narrow({text, n}) : std::string{};
    if (text) LocalFree(text);
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    if (s.empty()) s = "system error";
    return s + " (error " + std::to_string(code) + ")";
}

std::string executable_dir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0)
            throw load_error("cannot find the running executable: " + error_text(GetLastError()));
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    std::string path = narrow(buf);
    auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

#else

std::string executable_dir() {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            throw load_error(std::string("cannot find the running executable: ") +
                             std::strerror(errno));
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    auto cut = buf.rfind('/');
    return cut == std::string::npos ? std::string(".") : buf.substr(0, cut);
}

#endif

// Where a bare module name ("fxhsum") is looked for (host/library_path.hpp).
// Kept apart from resolve(), so that the lookup can change without touching
// the rule for file names.
std::string find_bare_module(std::string_view name) {
    return find_library_file(name, library_suffix(), executable_dir());
}

// A file name is made absolute against the current folder: handed over as
// given, a name without a separator would make the platform search its
// library path, and could load a system library of that name.
std::string resolve(std::string_view name) {
    if (!is_path(name)) return find_bare_module(name);
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(std::string(name)), ec);
    return ec ? std::string(name) : absolute.lexically_normal().string();
}

}  // namespace

std::string_view library_suffix() {
#if defined(_WIN32)
    return ".dll";
#else
    return ".so";
#endif
}

library library::load(std::string_view name_or_path) {
    if (name_or_path.empty()) throw load_error("cannot load library '': no name given");
    library lib;
    lib.path_ = resolve(name_or_path);
    const std::string quoted = "library '" + std::string(name_or_path) + "'";
    const std::string named = lib.path_ == name_or_path ? quoted : quoted + " (" + lib.path_ + ")";

#if defined(_WIN32)
    // A broken file must give an error here, not a dialog box.
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE h = LoadLibraryW(widen(lib.path_).c_str());
    DWORD err = GetLastError();
    SetThreadErrorMode(old_mode, nullptr);
    if (!h) throw load_error("cannot load " + quoted + ": " + lib.path_ + ": " + error_text(err));
    lib.handle_ = h;
    // The host binds by ordinal, but whatever sits at ordinal 1 of a foreign
    // DLL is no mcn_main: calling it crashes or hangs. Both entry points
    // must be exported by name, and each name must lead to the ordinal's
    // address, before anything is called.
    auto exported = [&](const char* name, int ordinal) -> void* {
        void* by_name = reinterpret_cast<void*>(GetProcAddress(h, name));
        if (!by_name) throw load_error(named + " is not a function library: it exports no " + name);
        void* by_ordinal = reinterpret_cast<void*>(GetProcAddress(h, MAKEINTRESOURCEA(ordinal)));
        if (by_ordinal != by_name)
            throw load_error(named + " is not a function library: its export " + name +
                             " is not ordinal " + std::to_string(ordinal));
        return by_name;
    };
    lib.mcn_main_ = reinterpret_cast<fx::mcn_main_fn>(exported("mcn_main", 1));
    lib.zqvercn1_ = reinterpret_cast<fx::zqvercn1_fn>(exported("zqvercn1", 2));
#else
    void* h = dlopen(lib.path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        throw load_error("cannot load " + quoted + ": " + (why ? why : "unknown error"));
    }
    lib.handle_ = h;
    // dlsym also finds symbols of the file's dependencies; only the file's
    // own count.
    auto exported = [&](const char* name) -> void* {
        void* p = dlsym(h, name);
        if (!p || !lib.holds(p, 1))
            throw load_error(named + " is not a function library: it exports no " + name);
        return p;
    };
    lib.mcn_main_ = reinterpret_cast<fx::mcn_main_fn>(exported("mcn_main"));
    lib.zqvercn1_ = reinterpret_cast<fx::zqvercn1_fn>(exported("zqvercn1"));
#endif
    return lib;
}

bool library::holds(const void* p, std::size_t n) const {
    if (!handle_ || !p || n == 0) return false;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    if (at + n < at) return false;
#if defined(_WIN32)
    // The module handle is the image's base address; the image is mapped
    // whole, SizeOfImage bytes.
    const auto base = reinterpret_cast<std::uintptr_t>(handle_);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(handle_);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        static_cast<const unsigned char*>(handle_) + dos->e_lfanew);
    return at >= base && at + n <= base + nt->OptionalHeader.SizeOfImage;
#else
    // Both ends must lie in one of the file's loaded segments (a gap
    // between segments is not the file's).
    link_map* own = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &own) != 0 || !own) return false;
    auto in_own_segment = [&](std::uintptr_t a) {
        struct query {
            std::uintptr_t base;
            std::uintptr_t at;
            bool inside;
        } q{own->l_addr, a, false};
        dl_iterate_phdr(
            [](dl_phdr_info* i, std::size_t, void* data) {
                auto* wanted = static_cast<query*>(data);
                if (i->dlpi_addr != wanted->base) return 0;
                for (int k = 0; k < i->dlpi_phnum; ++k) {
                    const auto& ph = i->dlpi_phdr[k];
                    const std::uintptr_t from = i->dlpi_addr + ph.p_vaddr;
                    if (ph.p_type == PT_LOAD && wanted->at >= from &&
                        wanted->at < from + ph.p_memsz)
                        wanted->inside = true;
                }
                return 1;
            },
            &q);
        return q.inside;
    };
    return in_own_segment(at) && in_own_segment(at + n - 1);
#endif
}

library::library(library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      mcn_main_(std::exchange(other.mcn_main_, nullptr)),
      zqvercn1_(std::exchange(other.zqvercn1_, nullptr)) {}

library& library::operator=(library&& other) noexcept {
    if (this != &other) {
        library old(std::move(*this));
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        mcn_main_ = std::exchange(other.mcn_main_, nullptr);
        zqvercn1_ = std::exchange(other.zqvercn1_, nullptr);
    }
    return *this;
}

library::~library() {
    if (!handle_) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

library::dll_entry_fn library::pe_entry_point() const {
#if defined(_WIN32)
    if (!handle_) return nullptr;
    // The module handle is the image's base address.
    const auto* base = static_cast<const unsigned char*>(handle_);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return nullptr;
    const DWORD rva = nt->OptionalHeader.AddressOfEntryPoint;
    if (rva == 0) return nullptr;
    return reinterpret_cast<dll_entry_fn>(const_cast<unsigned char*>(base + rva));
#else
    return nullptr;
#endif
}

}  // namespace fxhost
