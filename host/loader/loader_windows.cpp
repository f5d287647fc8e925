// Windows: the loader's part that the system decides (system.hpp): a DLL
// read through a handle that keeps it from change, validated as a PE image,
// loaded from a private copy of the bytes that were validated and reached
// by ordinal.

#include <windows.h>
// (after windows.h, whose types it uses)
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "binfmt/validate.hpp"
#include "host/loader/guard_enforcement.hpp"
#include "host/loader/loaded_image.hpp"
#include "host/loader/loader.hpp"
#include "host/loader/system.hpp"

namespace standin::os {

using binfmt::entry_offsets;

// The handle that keeps the file open, shared for reading only, until the
// system has loaded it: nobody can change, replace or delete it between the
// validation and the load.
struct opened_file::held_open {
    std::wstring full_path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    held_open() = default;
    held_open(const held_open&) = delete;
    held_open& operator=(const held_open&) = delete;
    ~held_open() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
opened_file::opened_file() : held(std::make_unique<held_open>()) {}
opened_file::~opened_file() = default;

std::string_view suffix() { return ".dll"; }
std::string_view separators() { return "/\\"; }

// Windows file names do not tell case apart.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

namespace {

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

std::string find_executable_dir() {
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

}  // namespace

std::string executable_dir() { return find_executable_dir(); }

binfmt::entry_offsets validate(std::span<const std::uint8_t> file,
                               const binfmt::load_rules& rules) {
    return binfmt::validate_pe_image(file, rules);
}

namespace {

// The file stays open, shared for reading only, until the system has loaded
// it: nobody can change, replace or delete it between the check and the
// load.

std::wstring full_path_of(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return full;
}

}  // namespace

void open_library_file(opened_file& f, const std::string& path, const std::string& named) {
    f.held->full_path = full_path_of(widen(path));
    f.held->handle = CreateFileW(f.held->full_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.held->handle == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        throw load_error("cannot load " + named + ": " + error_text(err));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(f.held->handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(f.held->handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw library_refused("cannot load " + named + ": it is not a regular file");
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > largest_library_file)
        throw library_refused("cannot load " + named + ": it is larger than any function library");
    f.bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < f.bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(f.held->handle, f.bytes.data() + done, DWORD(f.bytes.size() - done), &got,
                      nullptr))
            throw load_error("cannot load " + named + ": " + error_text(GetLastError()));
        if (got == 0) break;
        done += got;
    }
    f.bytes.resize(done);
}

namespace {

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
    binfmt::pe::dos_header dos{};
    binfmt::pe::nt_headers nt{};
    if (bytes.size() < sizeof dos) return;
    std::memcpy(&dos, bytes.data(), sizeof dos);
    const auto at = static_cast<std::size_t>(dos.new_header);
    if (at > bytes.size() || bytes.size() - at < sizeof nt) return;
    std::memcpy(&nt, bytes.data() + at, sizeof nt);
    VirtualAlloc(reinterpret_cast<void*>(nt.optional.image_base), nt.optional.size_of_image,
                 MEM_RESERVE, PAGE_NOACCESS);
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

// GetTempPath2W where the system has it: it gives SYSTEM a folder of its
// own, where GetTempPathW gives it C:\Windows\Temp, in which every user may
// plant what he likes.
std::wstring temp_folder() {
    using temp_path_fn = DWORD(WINAPI*)(DWORD, LPWSTR);
    static const temp_path_fn get = [] {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        const FARPROC found = kernel ? GetProcAddress(kernel, "GetTempPath2W") : nullptr;
        return found ? reinterpret_cast<temp_path_fn>(reinterpret_cast<void (*)()>(found))
                     : &GetTempPathW;
    }();
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = get(MAX_PATH + 1, temp);
    return std::wstring(temp, n <= MAX_PATH ? n : 0);
}

// Where the private folders are made: the folder the operator chose
// (set_copy_folder, else FXHOST_COPY_FOLDER), else the temporary folder; a
// full path that ends in a separator. A chosen folder must exist: on a
// machine whose code-integrity policy lets libraries load from admin-only
// folders alone, a copy made elsewhere would be refused by the system, or
// worse, by nobody.
std::wstring copy_root(const std::string& named) {
    std::wstring chosen = widen(chosen_copy_folder());
    if (chosen.empty()) {
        const DWORD n = GetEnvironmentVariableW(L"FXHOST_COPY_FOLDER", nullptr, 0);
        if (n > 1) {
            chosen.resize(n);
            chosen.resize(GetEnvironmentVariableW(L"FXHOST_COPY_FOLDER", chosen.data(), n));
        }
    }
    if (chosen.empty()) {
        std::wstring temp = temp_folder();
        if (temp.empty())
            throw load_error("cannot load " + named + ": no temporary folder for its private copy");
        return temp;
    }
    std::wstring root = full_path_of(chosen);
    const DWORD attributes = GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw load_error("cannot load " + named + ": the copy folder " + narrow(root) +
                         " (--copy-folder or FXHOST_COPY_FOLDER) is no folder");
    if (root.back() != L'\\' && root.back() != L'/') root += L'\\';
    return root;
}

// fxhost-<process id>-<random>: the process id tells whose a folder is.
std::wstring fresh_folder_name(const std::wstring& root) {
    static std::atomic<std::uint64_t> counter{0};
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const std::uint64_t mixed =
        (static_cast<std::uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15u) ^ ++counter;
    wchar_t name[64];
    swprintf(name, 64, L"fxhost-%lu-%016llx", static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long long>(mixed));
    return root + name;
}

// The process token's user and default owner, who own the private folders
// this process makes, and the SIDs that its token also needs granted to
// write them: a restricted token's restricting SIDs (a service with a
// restricted SID type has its service SID there) and an AppContainer's SID.
struct token_identity {
    std::vector<unsigned char> user, owner, restricting, container;
    PSID user_sid() const {
        return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    }
    PSID owner_sid() const {
        return owner.empty() ? nullptr : reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner;
    }
    // Every SID the folder's DACL grants but the system's, the user's first.
    std::vector<PSID> granted() const {
        std::vector<PSID> sids;
        auto add = [&](PSID sid) {
            if (!sid || !IsValidSid(sid)) return;
            for (PSID known : sids)
                if (EqualSid(known, sid)) return;
            sids.push_back(sid);
        };
        add(user_sid());
        if (!restricting.empty()) {
            const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(restricting.data());
            for (DWORD i = 0; i < groups->GroupCount; ++i) add(groups->Groups[i].Sid);
        }
        if (!container.empty())
            add(reinterpret_cast<const TOKEN_APPCONTAINER_INFORMATION*>(container.data())
                    ->TokenAppContainer);
        return sids;
    }
};

std::vector<unsigned char> token_information(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    DWORD n = 0;
    GetTokenInformation(token, what, nullptr, 0, &n);
    if (n == 0) return {};
    // operator new's alignment suits the pointers the records hold.
    std::vector<unsigned char> buffer(n);
    if (!GetTokenInformation(token, what, buffer.data(), n, &n)) return {};
    return buffer;
}

token_identity this_token() {
    token_identity id;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return id;
    id.user = token_information(token, TokenUser);
    id.owner = token_information(token, TokenOwner);
    id.restricting = token_information(token, TokenRestrictedSids);
    id.container = token_information(token, TokenAppContainerSid);
    CloseHandle(token);
    return id;
}

// Full access for this process's token (its user, its restricting SIDs, its
// AppContainer) and the system, nobody else; what the folder holds inherits
// it. Not the default owner: it may be a group others are in. Null when
// the token cannot be read.
PSECURITY_DESCRIPTOR only_this_user() {
    const token_identity id = this_token();
    if (!id.user_sid()) return nullptr;
    std::wstring sddl = L"D:P";
    for (PSID granted : id.granted()) {
        wchar_t* sid = nullptr;
        if (!ConvertSidToStringSidW(granted, &sid)) return nullptr;
        sddl += L"(A;OICI;FA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
    }
    sddl += L"(A;OICI;FA;;;SY)";
    PSECURITY_DESCRIPTOR d = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &d,
                                                              nullptr))
        return nullptr;
    return d;
}

// The access-allowed entries of an ACL, in any order: the system may hand
// them back sorted otherwise than they were set.
bool same_entries(const ACL* a, const ACL* b) {
    if (!a || !b || a->AceCount != b->AceCount) return false;
    auto matches = [](const ACL* acl, const ACCESS_ALLOWED_ACE* want) {
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            void* raw = nullptr;
            if (!GetAce(const_cast<ACL*>(acl), i, &raw)) return false;
            const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
            if (ace->Header.AceType == want->Header.AceType &&
                ace->Header.AceFlags == want->Header.AceFlags && ace->Mask == want->Mask &&
                EqualSid(const_cast<DWORD*>(&ace->SidStart), const_cast<DWORD*>(&want->SidStart)))
                return true;
        }
        return false;
    };
    for (DWORD i = 0; i < b->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(const_cast<ACL*>(b), i, &raw)) return false;
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !matches(a, ace)) return false;
    }
    return true;
}

// A folder this process's user made as fxhost makes its private folders:
// a folder itself (no link), owned by the token's user or default owner,
// with exactly the DACL that fxhost sets. Anything else is not fxhost's to
// remove, whatever its name.
bool is_abandoned_private_folder(HANDLE folder, const token_identity& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(folder, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    PSID owner = nullptr;
    ACL* dacl = nullptr;
    PSECURITY_DESCRIPTOR held = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &held) != ERROR_SUCCESS)
        return false;
    bool ours = owner && ((id.user_sid() && EqualSid(owner, id.user_sid())) ||
                          (id.owner_sid() && EqualSid(owner, id.owner_sid())));
    PSECURITY_DESCRIPTOR wanted = ours ? only_this_user() : nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    ACL* wanted_dacl = nullptr;
    ours = wanted && GetSecurityDescriptorDacl(wanted, &present, &wanted_dacl, &defaulted) &&
           present && same_entries(dacl, wanted_dacl);
    if (wanted) LocalFree(wanted);
    LocalFree(held);
    return ours;
}

bool delete_by_handle(HANDLE h) {
    FILE_DISPOSITION_INFO gone{TRUE};
    return SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
}

// A file opened as itself, never through a link, and removed by its handle
// if it is a plain file.
void remove_plain_file(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(f, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
        delete_by_handle(f);
    CloseHandle(f);
}

// Removes one abandoned folder, through handles only. The folder is held,
// not shared for deletion, so that nobody can rename it and put a link in
// its place while its files go; what is no plain file stays, and the
// folder with it.
void remove_abandoned_folder(const std::wstring& folder, const token_identity& id) {
    HANDLE dir = CreateFileW(folder.c_str(),
                             DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return;
    if (!is_abandoned_private_folder(dir, id)) {
        CloseHandle(dir);
        return;
    }
    // Listed through the held handle: a search by name would open the folder
    // anew.
    alignas(8) unsigned char listing[4096];
    while (GetFileInformationByHandleEx(dir, FileFullDirectoryInfo, listing, sizeof listing)) {
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(listing + at);
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if ((entry->FileAttributes &
                 (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
                remove_plain_file(folder + L"\\" + name);
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
    delete_by_handle(dir);  // refused while anything is left in it
    CloseHandle(dir);
}

// The private folders that processes which ended without unloading their
// libraries (a crash, a kill) left in root: removed once a process, so that
// none pile up. A link of
// such a name is never followed: it is no folder of fxhost's.
void sweep_abandoned_copies(const std::wstring& root) {
    static std::mutex lock;
    static constinit std::vector<std::wstring> swept;
    const std::lock_guard hold(lock);
    if (std::find(swept.begin(), swept.end(), root) != swept.end()) return;
    swept.push_back(root);
    const token_identity id = this_token();
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((root + L"fxhost-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        unsigned long pid = 0;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            swscanf(found.cFileName, L"fxhost-%lu-", &pid) != 1)
            continue;
        if (HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
            const bool running = WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
            CloseHandle(p);
            if (running) continue;
        }
        remove_abandoned_folder(root + found.cFileName, id);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

private_copy write_private_copy(const opened_file& file, const std::string& named) {
    const std::wstring root = copy_root(named);
    sweep_abandoned_copies(root);
    // Without its own DACL the folder would inherit the temporary folder's,
    // which may let others write the copy.
    PSECURITY_DESCRIPTOR only_owner = only_this_user();
    if (!only_owner)
        throw load_error("cannot load " + named +
                         ": cannot make the access rules of a private folder for its copy: " +
                         error_text(GetLastError()));
    SECURITY_ATTRIBUTES sa{sizeof sa, only_owner, FALSE};
    private_copy c;
    for (int attempt = 0; attempt < 16 && c.folder.empty(); ++attempt) {
        std::wstring folder = fresh_folder_name(root);
        if (CreateDirectoryW(folder.c_str(), &sa)) c.folder = folder;
    }
    LocalFree(only_owner);
    if (c.folder.empty())
        throw load_error("cannot load " + named + ": cannot make a private folder for its copy: " +
                         error_text(GetLastError()));
    const auto cut = file.held->full_path.find_last_of(L"\\/");
    c.file =
        c.folder + L"\\" + file.held->full_path.substr(cut == std::wstring::npos ? 0 : cut + 1);
    return c;
}

// Whether the file behind h holds exactly these bytes, read from its start.
bool same_bytes(HANDLE h, const std::vector<std::uint8_t>& bytes) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size) || static_cast<std::uint64_t>(size.QuadPart) != bytes.size())
        return false;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return false;
    std::vector<std::uint8_t> chunk(std::size_t{1} << 16);
    for (std::size_t done = 0; done < bytes.size();) {
        DWORD got = 0;
        const auto want = static_cast<DWORD>(std::min(chunk.size(), bytes.size() - done));
        if (!ReadFile(h, chunk.data(), want, &got, nullptr) || got == 0 ||
            std::memcmp(chunk.data(), bytes.data() + done, got) != 0)
            return false;
        done += got;
    }
    return true;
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

}  // namespace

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
    // the file shares, and which keeps anyone else from changing it. Between
    // the two handles another process of this user could open the copy: a
    // writer still holding it makes this opening fail, one that wrote and
    // left is caught by reading the bytes again through the held handle.
    CloseHandle(held);
    if (after_private_copy_written) after_private_copy_written(copy.file.c_str());
    held = CreateFileW(copy.file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        remove_private_copy(copy);
        throw load_error("cannot load " + named +
                         ": cannot hold its private copy: " + error_text(err));
    }
    if (!same_bytes(held, file.bytes)) {
        CloseHandle(held);
        remove_private_copy(copy);
        throw library_refused("cannot load " + named +
                              ": its private copy was changed before the system loaded it");
    }
    // A broken file must give an error here, not a dialog box.
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE h = LoadLibraryExW(copy.file.c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    DWORD err = GetLastError();
    SetThreadErrorMode(old_mode, nullptr);
    CloseHandle(held);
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

namespace {}  // namespace

bool holds(const void* handle, std::uintptr_t at, std::size_t n) {
    // The image is mapped whole, SizeOfImage bytes from its base.
    const auto base = reinterpret_cast<std::uintptr_t>(handle);
    const auto* nt = detail::loaded_pe_headers(handle);
    return nt && at >= base && at + n <= base + nt->optional.size_of_image;
}

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code_ranges(const void* handle) {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    const auto* nt = detail::loaded_pe_headers(handle);
    if (!nt) return ranges;
    const auto base = reinterpret_cast<std::uintptr_t>(handle);
    for (const auto& s : detail::loaded_sections(nt))
        if (s.characteristics & binfmt::pe::scn_mem_execute)
            ranges.emplace_back(base + s.virtual_address,
                                base + s.virtual_address + s.virtual_size);
    return ranges;
}

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> image_ranges(const void* handle) {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    const auto* nt = detail::loaded_pe_headers(handle);
    if (!nt) return ranges;
    const auto base = reinterpret_cast<std::uintptr_t>(handle);
    ranges.emplace_back(base, base + nt->optional.size_of_headers);
    for (const auto& s : detail::loaded_sections(nt))
        ranges.emplace_back(base + s.virtual_address, base + s.virtual_address + s.virtual_size);
    return ranges;
}

std::uintptr_t load_address(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

void unload(void* handle, bool guard_enforced) {
    if (guard_enforced) release_guard_enforcement(handle);
    FreeLibrary(static_cast<HMODULE>(handle));
    release_private_copy(handle);
}

const void* pe_entry_point(const void* handle) {
    const auto* nt = detail::loaded_pe_headers(handle);
    if (!nt) return nullptr;
    const std::uint32_t rva = nt->optional.address_of_entry_point;
    if (rva == 0) return nullptr;
    return static_cast<const unsigned char*>(handle) + rva;
}

}  // namespace standin::os
