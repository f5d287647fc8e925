// POSIX: the loader's part that the system decides (system.hpp): a shared
// object read without blocking, validated as an ELF image, loaded from a
// sealed copy in memory of the bytes that were validated and reached by
// symbol.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "binfmt/validate.hpp"
#include "host/loader/guard_enforcement.hpp"
#include "host/loader/loader.hpp"
#include "host/loader/system.hpp"

namespace standin::os {

using binfmt::entry_offsets;

struct opened_file::held_open {};
opened_file::opened_file() = default;
opened_file::~opened_file() = default;

std::string_view suffix() { return ".so"; }
std::string_view separators() { return "/"; }
bool same_name(std::string_view a, std::string_view b) { return a == b; }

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

binfmt::entry_offsets validate(std::span<const std::uint8_t> file,
                               const binfmt::load_rules& rules) {
    return binfmt::validate_elf_image(file, rules);
}

namespace {}  // namespace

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

namespace {

// The bytes that were checked are what the system loads: a sealed copy in
// memory, which nobody can change after the check, whatever happens to the
// file meanwhile. The copy stays open while the library is loaded, so that
// its name (/proc/self/fd/N) stays its own.
//
// That name is no name for a debugger: another process that opens
// /proc/self/fd/N opens its own descriptor N, and a core outlives the
// process whose descriptors /proc/PID/fd would name. So once the system has
// loaded the copy, the name in the loader's record of it (what gdb and
// every reader of a core take for the file of a library) becomes the path
// of the file that was checked, as any host that loads the file by its path
// records it; the memory file itself carries the library's file name, which
// the process's maps show.
struct sealed_copy_record {
    int fd = -1;
    std::string shown_name;       // the checked file's path, for debuggers
    link_map* map = nullptr;      // the loader's record, once its name is ours
    char* loader_name = nullptr;  // the name the loader gave it (and frees)
};
std::mutex sealed_copies_lock;
std::map<void*, sealed_copy_record> sealed_copies;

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

int sealed_copy(const std::vector<std::uint8_t>& bytes, const std::string& path,
                const std::string& named) {
    // The kernel takes up to 249 bytes of a memory file's name.
    std::string file_name = path.substr(path.find_last_of('/') + 1).substr(0, 249);
    if (file_name.empty()) file_name = "library";
    const int fd = memfd_create(file_name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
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

}  // namespace

void map_checked_file(mapped& lib, opened_file& file, const std::string& path,
                      const std::string& quoted, const std::string& named,
                      const entry_offsets& entries) {
    const std::lock_guard lock(sealed_copies_lock);
    int fd = sealed_copy(file.bytes, path, named);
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
    sealed_copy_record& record = sealed_copies[h];
    record.fd = fd;
    lib.handle = h;
    link_map* own = nullptr;
    if (dlinfo(h, RTLD_DI_LINKMAP, &own) != 0 || !own || name != own->l_name)
        throw library_refused("cannot load " + named + ": the system loaded another object");
    record.shown_name = path;
    record.map = own;
    record.loader_name = own->l_name;
    own->l_name = record.shown_name.data();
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

namespace {

// Before the object is unloaded: the loader frees the name it allocated, and
// an object that stays loaded keeps the name it was loaded under, which
// name_in_use then still sees.
void restore_loader_name(void* handle) {
    const std::lock_guard lock(sealed_copies_lock);
    const auto at = sealed_copies.find(handle);
    if (at == sealed_copies.end() || !at->second.map) return;
    at->second.map->l_name = at->second.loader_name;
    at->second.map = nullptr;
}

void release_sealed_copy(void* handle) {
    const std::lock_guard lock(sealed_copies_lock);
    const auto at = sealed_copies.find(handle);
    if (at == sealed_copies.end()) return;
    ::close(at->second.fd);
    sealed_copies.erase(at);
}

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

bool holds(const void* handle, std::uintptr_t at, std::size_t n) {
    // Both ends must lie in one of the file's loaded segments (a gap
    // between segments is not the file's).
    const auto segments = loaded_segments(const_cast<void*>(handle));
    auto in_own_segment = [&](std::uintptr_t a) {
        return std::any_of(segments.begin(), segments.end(),
                           [a](const loaded_segment& s) { return a >= s.start && a < s.end; });
    };
    return in_own_segment(at) && in_own_segment(at + n - 1);
}

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code_ranges(const void* handle) {
    // The loader maps whole pages: the bytes of the file around a code
    // segment on its first and last page run as code too.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    for (const auto& s : loaded_segments(const_cast<void*>(handle)))
        if (s.flags & PF_X)
            ranges.emplace_back(s.start / page * page, (s.end + page - 1) / page * page);
    return ranges;
}

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> image_ranges(const void* handle) {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    for (const auto& s : loaded_segments(const_cast<void*>(handle)))
        ranges.emplace_back(s.start, s.end);
    return ranges;
}

std::uintptr_t load_address(const void* handle) {
    link_map* own = nullptr;
    if (dlinfo(const_cast<void*>(handle), RTLD_DI_LINKMAP, &own) != 0 || !own) return 0;
    return own->l_addr;
}

void unload(void* handle, bool /*guard_enforced*/) {
    restore_loader_name(handle);
    dlclose(handle);
    release_sealed_copy(handle);
}

const void* pe_entry_point(const void*) { return nullptr; }

}  // namespace standin::os

namespace standin {

// The system enforces no guard for a shared object, and the host adds none.
bool enforce_guard(void*) { return false; }
void release_guard_enforcement(void*) {}
guard_routines host_guard_routines() { return {nullptr, nullptr}; }
std::optional<guard_routines> library_guard_routines(const void*) { return std::nullopt; }

}  // namespace standin
