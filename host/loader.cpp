// Loading a function library: finding its file, mapping it and taking its two
// entry points, by symbol name on Linux and by ordinal on Windows.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/guard_enforcement.hpp"
#include "host/host.hpp"
#include "host/image_check.hpp"
#include "host/library_path.hpp"
#include "host/loaded_image.hpp"
#include "host/utf8.hpp"

#if defined(_WIN32)
#include <windows.h>
// (after windows.h, whose types it uses)
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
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
    const auto absolute = std::filesystem::absolute(path_of(name), ec);
    return ec ? std::string(name) : utf8_of(absolute.lexically_normal());
}

// What the system made of a checked file.
struct mapped {
    void* handle = nullptr;
    void* mcn_main = nullptr;
    void* zqvercn1 = nullptr;
};

// No function library comes near this; a larger file is refused unread.
constexpr std::uint64_t largest_library_file = std::uint64_t{64} << 20;

#if defined(_WIN32)

// The file stays open, shared for reading only, until the system has loaded
// it: nobody can change, replace or delete it between the check and the
// load.
struct opened_file {
    std::vector<std::uint8_t> bytes;
    std::wstring full_path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    opened_file() = default;
    opened_file(const opened_file&) = delete;
    opened_file& operator=(const opened_file&) = delete;
    ~opened_file() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

std::wstring full_path_of(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return full;
}

void open_library_file(opened_file& f, const std::string& path, const std::string& named) {
    f.full_path = full_path_of(widen(path));
    f.handle = CreateFileW(f.full_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.handle == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        throw load_error("cannot load " + named + ": " + error_text(err));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(f.handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(f.handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw library_refused("cannot load " + named + ": it is not a regular file");
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > largest_library_file)
        throw library_refused("cannot load " + named + ": it is larger than any function library");
    f.bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < f.bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(f.handle, f.bytes.data() + done, DWORD(f.bytes.size() - done), &got, nullptr))
            throw load_error("cannot load " + named + ": " + error_text(GetLastError()));
        if (got == 0) break;
        done += got;
    }
    f.bytes.resize(done);
}

// The checked file, by its full path: LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR takes
// only a full path (a relative one fails instead of being searched for), and
// whatever the file imports (only a foreign library allowed by the rules
// imports anything) is looked for beside it and in the system folder, never
// beside fxhost, in the current folder or along PATH, where
// LOAD_WITH_ALTERED_SEARCH_PATH would still look.
// FXHOST_MOVE_LIBRARIES=1: the image's preferred range is taken before the
// system loads it, for the rest of the process, so that the system must put
// it elsewhere. Where the range is taken already, the image moves anyway.
void reserve_preferred_base(const std::vector<std::uint8_t>& bytes) {
    wchar_t flag[4] = {};
    if (GetEnvironmentVariableW(L"FXHOST_MOVE_LIBRARIES", flag, 4) != 1 || flag[0] != L'1') return;
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS64 nt{};
    if (bytes.size() < sizeof dos) return;
    std::memcpy(&dos, bytes.data(), sizeof dos);
    const auto at = static_cast<std::size_t>(dos.e_lfanew);
    if (dos.e_lfanew < 0 || at > bytes.size() || bytes.size() - at < sizeof nt) return;
    std::memcpy(&nt, bytes.data() + at, sizeof nt);
    VirtualAlloc(reinterpret_cast<void*>(nt.OptionalHeader.ImageBase),
                 nt.OptionalHeader.SizeOfImage, MEM_RESERVE, PAGE_NOACCESS);
}

// The system loads a private copy of the checked bytes: a file of the same
// name in a folder of its own under the temporary folder, made for this
// load, which only the current user (and the system) may change, and which
// is removed when the library is unloaded. Whatever happens to the file
// that was read, by a rename or a write between the check and the load,
// the system maps exactly the bytes that were checked. The copy is held
// open, shared for reading only, until the system has mapped it.
struct private_copy {
    std::wstring folder, file;
};
std::mutex private_copies_lock;
std::map<void*, private_copy> private_copies;

std::wstring temp_folder() {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp, n);
}

// fxhost-<process id>-<random>: the process id tells whose a folder is.
std::wstring fresh_folder_name() {
    static std::atomic<std::uint64_t> counter{0};
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const std::uint64_t mixed =
        (static_cast<std::uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15u) ^ ++counter;
    wchar_t name[64];
    swprintf(name, 64, L"fxhost-%lu-%016llx", static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long long>(mixed));
    return temp_folder() + name;
}

// The private folders of processes that ended without unloading their
// libraries (a crash, a kill): removed, so that none pile up.
void sweep_abandoned_copies() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::wstring temp = temp_folder();
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((temp + L"fxhost-*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        do {
            unsigned long pid = 0;
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                swscanf(found.cFileName, L"fxhost-%lu-", &pid) != 1)
                continue;
            if (HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
                const bool running = WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
                CloseHandle(p);
                if (running) continue;
            }
            const std::wstring folder = temp + found.cFileName;
            WIN32_FIND_DATAW inner{};
            HANDLE files = FindFirstFileW((folder + L"\\*").c_str(), &inner);
            if (files != INVALID_HANDLE_VALUE) {
                do {
                    if (!(inner.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                        DeleteFileW((folder + L"\\" + inner.cFileName).c_str());
                } while (FindNextFileW(files, &inner));
                FindClose(files);
            }
            RemoveDirectoryW(folder.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    });
}

// Full access for the current user and the system, nobody else; what the
// folder holds inherits it.
PSECURITY_DESCRIPTOR only_this_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    alignas(8) unsigned char buffer[256];
    DWORD n = 0;
    std::wstring sddl;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &n)) {
        wchar_t* sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
            sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)";
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    PSECURITY_DESCRIPTOR d = nullptr;
    if (sddl.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                            sddl.c_str(), SDDL_REVISION_1, &d, nullptr))
        return nullptr;
    return d;
}

private_copy write_private_copy(const opened_file& file, const std::string& named) {
    sweep_abandoned_copies();
    PSECURITY_DESCRIPTOR only_owner = only_this_user();
    SECURITY_ATTRIBUTES sa{sizeof sa, only_owner, FALSE};
    private_copy c;
    for (int attempt = 0; attempt < 16 && c.folder.empty(); ++attempt) {
        std::wstring folder = fresh_folder_name();
        if (CreateDirectoryW(folder.c_str(), only_owner ? &sa : nullptr)) c.folder = folder;
    }
    if (only_owner) LocalFree(only_owner);
    if (c.folder.empty())
        throw load_error("cannot load " + named + ": cannot make a private folder for its copy: " +
                         error_text(GetLastError()));
    const auto cut = file.full_path.find_last_of(L"\\/");
    c.file = c.folder + L"\\" + file.full_path.substr(cut == std::wstring::npos ? 0 : cut + 1);
    return c;
}

void remove_private_copy(const private_copy& c) {
    DeleteFileW(c.file.c_str());
    RemoveDirectoryW(c.folder.c_str());
}

void release_private_copy(void* handle) {
    const std::lock_guard lock(private_copies_lock);
    const auto at = private_copies.find(handle);
    if (at == private_copies.end()) return;
    remove_private_copy(at->second);
    private_copies.erase(at);
}

void map_checked_file(mapped& lib, opened_file& file, const std::string& path,
                      const std::string& quoted, const std::string& named,
                      const entry_offsets& entries) {
    reserve_preferred_base(file.bytes);
    const private_copy copy = write_private_copy(file, named);
    HANDLE held = CreateFileW(copy.file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool written = held != INVALID_HANDLE_VALUE;
    for (std::size_t done = 0; written && done < file.bytes.size();) {
        DWORD put = 0;
        written =
            WriteFile(held, file.bytes.data() + done,
                      static_cast<DWORD>(std::min<std::size_t>(file.bytes.size() - done, 1u << 30)),
                      &put, nullptr) &&
            put > 0;
        done += put;
    }
    if (!written) {
        const DWORD err = GetLastError();
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        remove_private_copy(copy);
        throw load_error("cannot load " + named +
                         ": cannot write its private copy: " + error_text(err));
    }
    // Held for reading only from here, which the system's own opening of
    // the file shares, and which keeps anyone else from changing it.
    CloseHandle(held);
    held = CreateFileW(copy.file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    // A broken file must give an error here, not a dialog box.
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE h = LoadLibraryExW(copy.file.c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    DWORD err = GetLastError();
    SetThreadErrorMode(old_mode, nullptr);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (!h) {
        remove_private_copy(copy);
        throw load_error("cannot load " + quoted + ": " + path + ": " + error_text(err));
    }
    lib.handle = h;
    {
        const std::lock_guard lock(private_copies_lock);
        private_copies[h] = copy;
    }
    // The system may hand over a module it had already under this name;
    // only the file that was read counts.
    std::wstring loaded(32768, L'\0');
    const DWORD n = GetModuleFileNameW(h, loaded.data(), DWORD(loaded.size()));
    loaded.resize(n);
    if (n == 0 || CompareStringOrdinal(full_path_of(loaded).c_str(), -1,
                                       full_path_of(copy.file).c_str(), -1, TRUE) != CSTR_EQUAL)
        throw library_refused("cannot load " + named + ": the system loaded another file (" +
                              narrow(loaded) + ")");
    auto* base = reinterpret_cast<unsigned char*>(h);
    auto exported = [&](const char* name, int ordinal, std::uint64_t rva) -> void* {
        void* at = base + rva;
        if (reinterpret_cast<void*>(GetProcAddress(h, name)) != at ||
            reinterpret_cast<void*>(GetProcAddress(h, MAKEINTRESOURCEA(ordinal))) != at)
            throw library_refused("cannot load " + named +
                                  ": the loaded image does not agree with the file");
        return at;
    };
    lib.mcn_main = exported("mcn_main", 1, entries.mcn_main);
    lib.zqvercn1 = exported("zqvercn1", 2, entries.zqvercn1);
}

#else

struct opened_file {
    std::vector<std::uint8_t> bytes;
};

void open_library_file(opened_file& f, const std::string& path, const std::string& named) {
    // Not blocking: a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw load_error("cannot load " + named + ": " + std::strerror(errno));
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } close_it{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) throw load_error("cannot load " + named + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw library_refused("cannot load " + named + ": it is not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > largest_library_file)
        throw library_refused("cannot load " + named + ": it is larger than any function library");
    f.bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < f.bytes.size()) {
        const ssize_t got = ::read(fd, f.bytes.data() + done, f.bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw load_error("cannot load " + named + ": " + std::strerror(errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    f.bytes.resize(done);
}

// The bytes that were checked are what the system loads: a sealed copy in
// memory, which nobody can change after the check, whatever happens to the
// file meanwhile. The copy stays open while the library is loaded, so that
// its name (/proc/self/fd/N) stays its own.
std::mutex sealed_copies_lock;
std::map<void*, int> sealed_copies;

bool name_in_use(const std::string& name) {
    struct query {
        const std::string* name;
        bool found;
    } q{&name, false};
    dl_iterate_phdr(
        [](dl_phdr_info* i, std::size_t, void* data) {
            auto* wanted = static_cast<query*>(data);
            if (i->dlpi_name && *wanted->name == i->dlpi_name) wanted->found = true;
            return 0;
        },
        &q);
    return q.found;
}

int sealed_copy(const std::vector<std::uint8_t>& bytes, const std::string& named) {
    const int fd = memfd_create("fxhost-library", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        throw load_error("cannot load " + named + ": no copy in memory: " + std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            const int err = errno;
            ::close(fd);
            throw load_error("cannot load " + named + ": no copy in memory: " + std::strerror(err));
        }
        done += static_cast<std::size_t>(put);
    }
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        const int err = errno;
        ::close(fd);
        throw load_error("cannot load " + named + ": cannot seal its copy: " + std::strerror(err));
    }
    return fd;
}

void map_checked_file(mapped& lib, opened_file& file, const std::string& /*path*/,
                      const std::string& quoted, const std::string& named,
                      const entry_offsets& entries) {
    const std::lock_guard lock(sealed_copies_lock);
    int fd = sealed_copy(file.bytes, named);
    std::vector<int> spare;  // numbers the system has loaded something under
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    while (name_in_use(name)) {
        spare.push_back(fd);
        fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) break;
        name = "/proc/self/fd/" + std::to_string(fd);
    }
    for (int s : spare) ::close(s);
    if (fd < 0) throw load_error("cannot load " + named + ": " + std::strerror(errno));
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        ::close(fd);
        const char* why = dlerror();
        throw load_error("cannot load " + quoted + ": " + (why ? why : "unknown error"));
    }
    sealed_copies[h] = fd;
    lib.handle = h;
    link_map* own = nullptr;
    if (dlinfo(h, RTLD_DI_LINKMAP, &own) != 0 || !own || name != own->l_name)
        throw library_refused("cannot load " + named + ": the system loaded another object");
    auto exported = [&](const char* symbol, std::uint64_t offset) -> void* {
        void* at = reinterpret_cast<void*>(own->l_addr + offset);
        if (dlsym(h, symbol) != at)
            throw library_refused("cannot load " + named +
                                  ": the loaded object does not agree with the file");
        return at;
    };
    lib.mcn_main = exported("mcn_main", entries.mcn_main);
    lib.zqvercn1 = exported("zqvercn1", entries.zqvercn1);
}

void release_sealed_copy(void* handle) {
    const std::lock_guard lock(sealed_copies_lock);
    const auto at = sealed_copies.find(handle);
    if (at == sealed_copies.end()) return;
    ::close(at->second);
    sealed_copies.erase(at);
}

#endif

constinit std::atomic<bool> foreign_by_default{false};

}  // namespace

load_rules default_load_rules() { return load_rules{.allow_foreign = foreign_by_default.load()}; }

void set_default_load_rules(const load_rules& rules) { foreign_by_default = rules.allow_foreign; }

std::string_view library_suffix() {
#if defined(_WIN32)
    return ".dll";
#else
    return ".so";
#endif
}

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
    auto refused = [&](const library_refused& e) {
        const std::string_view why = e.what();
        if (why.starts_with("is not a function library"))
            return library_refused(named + " " + std::string(why));
        return library_refused("cannot load " + named + ": " + std::string(why));
    };
    opened_file file;
    open_library_file(file, lib.path_, named);
    entry_offsets entries;
    try {
#if defined(_WIN32)
        entries = check_pe_image(file.bytes, rules);
#else
        entries = check_elf_image(file.bytes, rules);
#endif
    } catch (const library_refused& e) {
        throw refused(e);
    }
    mapped m;
    try {
        map_checked_file(m, file, lib.path_, quoted, named, entries);
    } catch (...) {
        lib.handle_ = m.handle;  // unloaded as lib goes
        throw;
    }
    lib.handle_ = m.handle;
    lib.guard_enforced_ = enforce_guard(m.handle);
    lib.mcn_main_ = reinterpret_cast<fx::mcn_main_fn>(m.mcn_main);
    lib.zqvercn1_ = reinterpret_cast<fx::zqvercn1_fn>(m.zqvercn1);
    return lib;
}

#if !defined(_WIN32)
namespace {

// The loaded segments of the object behind a dlopen handle: [start, end) and
// the segment's flags.
struct loaded_segment {
    std::uintptr_t start, end;
    std::uint32_t flags;
};

std::vector<loaded_segment> loaded_segments(void* handle) {
    std::vector<loaded_segment> out;
    link_map* own = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 || !own) return out;
    struct query {
        std::uintptr_t base;
        std::vector<loaded_segment>* out;
    } q{own->l_addr, &out};
    dl_iterate_phdr(
        [](dl_phdr_info* i, std::size_t, void* data) {
            auto* wanted = static_cast<query*>(data);
            if (i->dlpi_addr != wanted->base) return 0;
            for (int k = 0; k < i->dlpi_phnum; ++k) {
                const auto& ph = i->dlpi_phdr[k];
                if (ph.p_type == PT_LOAD)
                    wanted->out->push_back({i->dlpi_addr + ph.p_vaddr,
                                            i->dlpi_addr + ph.p_vaddr + ph.p_memsz, ph.p_flags});
            }
            return 1;
        },
        &q);
    return out;
}

}  // namespace
#endif

bool library::holds(const void* p, std::size_t n) const {
    if (!handle_ || !p || n == 0) return false;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    if (at + n < at) return false;
#if defined(_WIN32)
    // The image is mapped whole, SizeOfImage bytes from its base.
    const auto base = reinterpret_cast<std::uintptr_t>(handle_);
    const auto* nt = detail::loaded_pe_headers(handle_);
    return nt && at >= base && at + n <= base + nt->OptionalHeader.SizeOfImage;
#else
    // Both ends must lie in one of the file's loaded segments (a gap
    // between segments is not the file's).
    const auto segments = loaded_segments(handle_);
    auto in_own_segment = [&](std::uintptr_t a) {
        return std::any_of(segments.begin(), segments.end(),
                           [a](const loaded_segment& s) { return a >= s.start && a < s.end; });
    };
    return in_own_segment(at) && in_own_segment(at + n - 1);
#endif
}

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> library::code_ranges() const {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    if (!handle_) return ranges;
#if defined(_WIN32)
    const auto* nt = detail::loaded_pe_headers(handle_);
    if (!nt) return ranges;
    const auto base = reinterpret_cast<std::uintptr_t>(handle_);
    const auto* s = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++s)
        if (s->Characteristics & IMAGE_SCN_MEM_EXECUTE)
            ranges.emplace_back(base + s->VirtualAddress,
                                base + s->VirtualAddress + s->Misc.VirtualSize);
#else
    for (const auto& s : loaded_segments(handle_))
        if (s.flags & PF_X) ranges.emplace_back(s.start, s.end);
#endif
    return ranges;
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
    if (!handle_) return;
#if defined(_WIN32)
    if (guard_enforced_) release_guard_enforcement(handle_);
    FreeLibrary(static_cast<HMODULE>(handle_));
    release_private_copy(handle_);
#else
    dlclose(handle_);
    release_sealed_copy(handle_);
#endif
}

library::dll_entry_fn library::pe_entry_point() const {
#if defined(_WIN32)
    if (!handle_) return nullptr;
    const auto* base = static_cast<const unsigned char*>(handle_);
    const auto* nt = detail::loaded_pe_headers(handle_);
    if (!nt) return nullptr;
    const DWORD rva = nt->OptionalHeader.AddressOfEntryPoint;
    if (rva == 0) return nullptr;
    return reinterpret_cast<dll_entry_fn>(const_cast<unsigned char*>(base + rva));
#else
    return nullptr;
#endif
}

}  // namespace fxhost
