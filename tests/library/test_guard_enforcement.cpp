// Windows: the libraries as a process built with /guard:cf runs them, where
// the loader puts its own Control Flow Guard routines into the library;
// where the host asked for it, a library moved away from its preferred base;
// and the private copy of the checked bytes that the system loads.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binfmt/byte_view.hpp"
#include "binfmt/pe.hpp"
#include "host/loader/guard_enforcement.hpp"
#include "host/loader/loader.hpp"
#include "host/loader/system.hpp"
#include "host/loader/utf8.hpp"
#include "tests/support/support.hpp"

namespace {

using check_fn = void (*)(const void* target);

constexpr int stack_buffer_overrun = static_cast<int>(0xC0000409u);
constexpr const char* guard_stopped = "Control Flow Guard stopped a call to 0x";

class GuardEnforcement : public testing::TestWithParam<const char*> {};

TEST_P(GuardEnforcement, HostRoutinesAreInForce) {
    fxtest::bound b(GetParam());
    const auto in_force = standin::library_guard_routines(b.lib.native_handle());
    ASSERT_TRUE(in_force.has_value()) << "no guarded load configuration";
    EXPECT_EQ(in_force->check, standin::host_guard_routines().check);
    EXPECT_EQ(in_force->dispatch, standin::host_guard_routines().dispatch);
}

// The check routine lets the library's entry points through (it returns)
// and ends the process on anything else, as the system's does.
TEST_P(GuardEnforcement, EntryPointsPassAndOtherAddressesFailFast) {
    fxtest::bound b(GetParam());
    const auto in_force = standin::library_guard_routines(b.lib.native_handle());
    ASSERT_TRUE(in_force.has_value());
    const auto check = reinterpret_cast<check_fn>(const_cast<void*>(in_force->check));
    check(reinterpret_cast<const void*>(b.lib.mcn_main()));
    check(reinterpret_cast<const void*>(b.lib.zqvercn1()));
    check(reinterpret_cast<const void*>(b.mod.desc->dispatch));
    check(reinterpret_cast<const void*>(b.mod.desc->matherr_double));
    for (int k = 1; k <= b.mod.count(); ++k) {
        check(reinterpret_cast<const void*>(b.mod.impl(k)));
    }

    const auto* inside = reinterpret_cast<const char*>(b.lib.mcn_main()) + 1;
    EXPECT_EXIT(check(inside), testing::ExitedWithCode(stack_buffer_overrun), guard_stopped)
        << "an address inside a function";
    const std::vector<char> heap(64);
    EXPECT_EXIT(check(heap.data()), testing::ExitedWithCode(stack_buffer_overrun), guard_stopped)
        << "an address outside every image";
}

INSTANTIATE_TEST_SUITE_P(Libraries, GuardEnforcement, testing::Values("fxhsum", "fxdigest"),
                         [](const auto& p) { return std::string(p.param); });

namespace pe = binfmt::pe;

// A copy of fxhsum loaded behind the host's back, so that the host's
// routines know nothing of it and must judge it by its image, as the system
// judges every module of a process: its headers and guard table are edited
// in memory before the first check.
class unknown_image {
public:
    explicit unknown_image(const std::string& tag)
        : file_(std::filesystem::temp_directory_path() /
                ("fxtest-judge-" + std::to_string(GetCurrentProcessId()) + "-" + tag + ".dll")) {
        std::filesystem::copy_file(standin::path_of(standin::library::load("fxhsum").path()), file_,
                                   std::filesystem::copy_options::overwrite_existing);
        module_ = LoadLibraryExW(file_.c_str(), nullptr, 0);
    }
    ~unknown_image() {
        if (module_) FreeLibrary(module_);
        std::filesystem::remove(file_);
    }
    unknown_image(const unknown_image&) = delete;
    unknown_image& operator=(const unknown_image&) = delete;

    bool loaded() const { return module_ != nullptr; }
    std::uint8_t* base() const { return reinterpret_cast<std::uint8_t*>(module_); }
    std::uint32_t rva_of(const char* exported) const {
        return static_cast<std::uint32_t>(
            reinterpret_cast<std::uint8_t*>(GetProcAddress(module_, exported)) - base());
    }
    pe::nt_headers& nt() const {
        const auto* dos = reinterpret_cast<const pe::dos_header*>(base());
        return *reinterpret_cast<pe::nt_headers*>(base() + dos->new_header);
    }
    pe::load_config_directory& config() const {
        return *reinterpret_cast<pe::load_config_directory*>(
            base() + nt().directories[pe::dir_load_config].rva);
    }
    struct entry {
        std::uint32_t rva;
        std::uint8_t flags;
    };
    std::vector<entry> table() const {
        const auto& c = config();
        const std::size_t stride = stride_of(c);
        const auto* at = static_cast<const std::uint8_t*>(c.guard_cf_function_table);
        std::vector<entry> entries(reinterpret_cast<std::uintptr_t>(c.guard_cf_function_count));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::memcpy(&entries[i].rva, at + i * stride, 4);
            entries[i].flags = stride > 4 ? at[i * stride + 4] : 0;
        }
        return entries;
    }
    // Writes the table in place, with a flag byte to each entry where any
    // entry has flags; what no longer fits is left out, the end first.
    void set_table(std::vector<entry> entries) {
        auto& c = config();
        const std::size_t room = table().size() * stride_of(c);
        const std::size_t stride =
            std::any_of(entries.begin(), entries.end(), [](const entry& e) { return e.flags != 0; })
                ? 5
                : 4;
        if (entries.size() * stride > room) entries.resize(room / stride);
        writable(const_cast<void*>(c.guard_cf_function_table), room, [&] {
            auto* at = static_cast<std::uint8_t*>(const_cast<void*>(c.guard_cf_function_table));
            for (std::size_t i = 0; i < entries.size(); ++i) {
                std::memcpy(at + i * stride, &entries[i].rva, 4);
                if (stride > 4) at[i * stride + 4] = entries[i].flags;
            }
        });
        writable(&c, sizeof c, [&] {
            c.guard_cf_function_count = reinterpret_cast<const void*>(entries.size());
            c.guard_flags = (c.guard_flags & ~(pe::guard_cf_function_table_size_mask
                                               << pe::guard_cf_function_table_size_shift)) |
                            std::uint32_t(stride - 4) << pe::guard_cf_function_table_size_shift;
        });
    }
    void clear_mark() {
        writable(&nt(), sizeof(pe::nt_headers),
                 [&] { nt().optional.dll_characteristics &= ~pe::dll_guard_cf; });
    }

private:
    static std::size_t stride_of(const pe::load_config_directory& c) {
        return pe::guard_table_stride(c.guard_flags);
    }
    template <typename F>
    static void writable(void* at, std::size_t n, F&& change) {
        DWORD old = 0;
        ASSERT_TRUE(VirtualProtect(at, n, PAGE_READWRITE, &old));
        change();
        VirtualProtect(at, n, old, &old);
    }

    std::filesystem::path file_;
    HMODULE module_ = nullptr;
};

// What is done to the image, and the addresses probed after it: an offset
// from mcn_main (a table entry at the start of a 16-byte slot) or from
// zqvercn1, and whether the check must let it through (up to three).
struct judged_case {
    const char* name;
    void (*edit)(unknown_image& image, std::uint32_t mcn_main);
    struct probe {
        const char* from;
        int offset;
        bool valid;
    } probes[3];
};

void PrintTo(const judged_case& c, std::ostream* os) { *os << c.name; }

void flag_entry(unknown_image& image, std::uint32_t rva, std::uint8_t flags) {
    auto entries = image.table();
    // The flagged entry first, so that it is kept when the wider entries
    // leave no room for the last ones.
    std::erase_if(entries, [&](const auto& e) { return e.rva == rva; });
    entries.insert(entries.begin(), {rva, flags});
    image.set_table(entries);
}

constexpr judged_case judged_cases[] = {
    {"TableAsBuilt",
     [](unknown_image&, std::uint32_t) {},
     {{"mcn_main", 0, true}, {"mcn_main", 1, false}, {"zqvercn1", 0, true}}},
    {"EntryMissing",
     [](unknown_image& image, std::uint32_t mcn_main) {
         auto entries = image.table();
         std::erase_if(entries, [&](const auto& e) { return e.rva == mcn_main; });
         image.set_table(entries);
     },
     {{"mcn_main", 0, false}, {"zqvercn1", 0, true}}},
    {"EntrySuppressed",
     [](unknown_image& image, std::uint32_t mcn_main) { flag_entry(image, mcn_main, 0x01); },
     {{"mcn_main", 0, false}, {"zqvercn1", 0, true}}},
    {"EntryExportSuppressed",
     [](unknown_image& image, std::uint32_t mcn_main) { flag_entry(image, mcn_main, 0x02); },
     {{"mcn_main", 0, false}, {"zqvercn1", 0, true}}},
    // An entry off the start of its slot makes the whole slot valid.
    {"EntryUnaligned",
     [](unknown_image& image, std::uint32_t mcn_main) {
         auto entries = image.table();
         for (auto& e : entries)
             if (e.rva == mcn_main) e.rva += 3;
         image.set_table(entries);
     },
     {{"mcn_main", 0, true}, {"mcn_main", 1, true}, {"mcn_main", 15, true}}},
    // Without the mark the system takes every address of the image for valid.
    {"Unmarked",
     [](unknown_image& image, std::uint32_t) { image.clear_mark(); },
     {{"mcn_main", 0, true}, {"mcn_main", 1, true}, {"mcn_main", 7, true}}},
};

class GuardJudgesUnknownImages : public testing::TestWithParam<judged_case> {};

TEST_P(GuardJudgesUnknownImages, AsTheSystemWould) {
    unknown_image image(GetParam().name);
    ASSERT_TRUE(image.loaded());
    const std::uint32_t mcn_main = image.rva_of("mcn_main");
    ASSERT_EQ(mcn_main % 16, 0u) << "mcn_main does not start a 16-byte slot";
    GetParam().edit(image, mcn_main);
    const auto check =
        reinterpret_cast<check_fn>(const_cast<void*>(standin::host_guard_routines().check));
    for (const auto& p : GetParam().probes) {
        if (p.from == nullptr) continue;
        const std::uint8_t* target = image.base() + image.rva_of(p.from) + p.offset;
        if (p.valid) {
            check(target);  // returns
        } else {
            EXPECT_EXIT(check(target), testing::ExitedWithCode(stack_buffer_overrun), guard_stopped)
                << p.from << " + " << p.offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GuardJudgesUnknownImages, testing::ValuesIn(judged_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The dispatch routine, sent to a target in an image it has no entry for,
// judges that image and jumps with every argument register as it came:
// MulDiv in kernel32 (no GUARD_CF, so valid throughout) gets rcx, rdx and
// r8 intact.
TEST(GuardJudgesUnknownImages, DispatchKeepsTheArguments) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    const auto* dos = reinterpret_cast<const pe::dos_header*>(kernel);
    const auto* nt = reinterpret_cast<const pe::nt_headers*>(
        reinterpret_cast<const std::uint8_t*>(kernel) + dos->new_header);
    ASSERT_EQ(nt->optional.dll_characteristics & pe::dll_guard_cf, 0)
        << "kernel32 carries GUARD_CF here: no unmarked image to dispatch to";
    const void* target = reinterpret_cast<const void*>(GetProcAddress(kernel, "MulDiv"));
    ASSERT_NE(target, nullptr);
    const void* dispatch = standin::host_guard_routines().dispatch;
    register auto in_rax asm("rax") = reinterpret_cast<std::uintptr_t>(target);
    register long long in_rcx asm("rcx") = 6;
    register long long in_rdx asm("rdx") = 7;
    register long long in_r8 asm("r8") = 2;
    // 32 bytes of shadow space for the target, rsp kept 16-byte aligned.
    asm volatile(
        "subq $32, %%rsp\n\t"
        "callq *%[dispatch]\n\t"
        "addq $32, %%rsp"
        : "+r"(in_rax), "+r"(in_rcx), "+r"(in_rdx), "+r"(in_r8)
        : [dispatch] "r"(dispatch)
        : "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "memory", "cc");
    const auto result = static_cast<std::uint32_t>(in_rax);
    EXPECT_EQ(result, 21u);
}

// The host's routines know a fixed number of images: a guarded library that
// finds no room is refused, not left with the library's own harmless
// defaults, and a freed place takes the next one.
TEST(GuardFailsClosed, ALibraryBeyondTheHostsRoomIsRefused) {
    std::vector<standin::library> held;
    std::string refusal;
    for (int i = 0; i < 32 && refusal.empty(); ++i) {
        try {
            held.push_back(fxtest::load_fresh_copy("fxhsum"));
        } catch (const standin::library_refused& e) {
            refusal = e.what();
        }
    }
    EXPECT_LT(held.size(), 16u);
    EXPECT_NE(refusal.find("libraries at once already"), std::string::npos)
        << "refused for another reason, or never: '" << refusal << "'";
    ASSERT_FALSE(held.empty());
    held.pop_back();
    EXPECT_NO_THROW(held.push_back(fxtest::load_fresh_copy("fxhsum")));
}

// The image base the library's file asks for; 0 where its headers do not
// read.
std::uint64_t preferred_base(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const binfmt::byte_view file(bytes);
    try {
        const auto dos = file.at<pe::dos_header>(0);
        return file.at<pe::nt_headers>(dos.new_header).optional.image_base;
    } catch (const binfmt::refusal&) {
        return 0;
    }
}

class Placement : public testing::TestWithParam<const char*> {};

TEST_P(Placement, MovedWhenTheHostIsAskedTo) {
    const char* flag = std::getenv("FXHOST_MOVE_LIBRARIES");
    if (flag == nullptr || std::string(flag) != "1") {
        GTEST_SKIP() << "FXHOST_MOVE_LIBRARIES is not 1: the system places the library";
    }
    fxtest::bound b(GetParam());
    const auto wanted = preferred_base(b.lib.path());
    ASSERT_NE(wanted, 0u);
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(b.lib.native_handle()), wanted)
        << "the library was loaded at its preferred base";
}

INSTANTIATE_TEST_SUITE_P(Libraries, Placement, testing::Values("fxhsum", "fxdigest"),
                         [](const auto& p) { return std::string(p.param); });

std::vector<char> file_bytes(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// What the system maps is a copy of the bytes that were read, in a folder of
// its own that goes with the library: a file renamed or rewritten between
// the check and the load cannot take the checked file's place.
TEST(PrivateCopy, TheSystemLoadsTheCheckedBytesFromAFolderOfTheirOwn) {
    std::wstring loaded(32768, L'\0');
    std::wstring folder;
    {
        const standin::library lib = standin::library::load("fxhsum");
        loaded.resize(GetModuleFileNameW(static_cast<HMODULE>(lib.native_handle()), loaded.data(),
                                         static_cast<DWORD>(loaded.size())));
        const std::filesystem::path copy(loaded), original = standin::path_of(lib.path());
        EXPECT_NE(std::filesystem::absolute(copy), std::filesystem::absolute(original));
        EXPECT_EQ(copy.filename(), original.filename());
        EXPECT_TRUE(copy.parent_path().filename().wstring().starts_with(L"fxhost-"))
            << copy.string();
        EXPECT_EQ(file_bytes(loaded), file_bytes(original.wstring()));
        folder = copy.parent_path().wstring();
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder)))
        << "the private folder outlived the library";
}

// A file swapped for a hostile one between the check and the load, by
// renaming the folders that hold them (an open file cannot be replaced, the
// folder it lies in can): the hostile DLL (its entry writes fx_marker as it
// is loaded) is refused when it is the one read, and never loaded when it is
// swapped in after the reading, since the system loads the copy of what was
// read.
TEST(PrivateCopy, ASwapBetweenTheCheckAndTheLoadRunsNothing) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("fxtest-race-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(root);
    const auto good = root / "good", bad = root / "bad", current = root / "current";
    std::filesystem::create_directories(good);
    std::filesystem::create_directories(bad);
    std::filesystem::copy_file(standin::path_of(standin::library::load("fxhsum").path()),
                               good / "lib.dll");
    std::filesystem::copy_file(FX_HOSTILE_DLL_ENTRY, bad / "lib.dll");
    std::filesystem::rename(good, current);
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(root);  // where the hostile entry writes its marker

    // current holds the good file and bad the hostile one, or the other way
    // round; each round trades them.
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const auto spare = root / "spare";
        while (!stop) {
            if (!MoveFileW(current.c_str(), spare.c_str())) continue;
            MoveFileW(bad.c_str(), current.c_str());
            MoveFileW(spare.c_str(), bad.c_str());
        }
    });
    int loaded = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        try {
            const standin::library lib =
                standin::library::load(standin::utf8_of(current / "lib.dll"));
            ++loaded;
        } catch (const standin::load_error&) {
            ++refused;
        }
    }
    stop = true;
    swapper.join();
    std::filesystem::current_path(before);
    EXPECT_FALSE(std::filesystem::exists(root / "fx_marker"))
        << "the hostile DLL's entry ran (" << loaded << " loads, " << refused << " refusals)";
    EXPECT_GT(loaded, 0) << "the swap never left the good file in place";
    EXPECT_GT(refused, 0) << "the swap never put the hostile file in place";
    std::filesystem::remove_all(root);
}

// The folder an operator names for the copies (an admin-only one, where
// code-integrity path rules allow no other): FXHOST_COPY_FOLDER, and
// set_copy_folder (fxhost's --copy-folder) over it. One that does not exist
// refuses the load.
TEST(PrivateCopy, MadeInTheCopyFolderTheOperatorNames) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("fxtest-copies-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(root);
    const auto by_environment = root / "environment", by_setting = root / "setting";
    std::filesystem::create_directories(by_environment);
    std::filesystem::create_directories(by_setting);
    auto copied_into = [] {
        const standin::library lib = standin::library::load("fxhsum");
        std::wstring loaded(32768, L'\0');
        loaded.resize(GetModuleFileNameW(static_cast<HMODULE>(lib.native_handle()), loaded.data(),
                                         static_cast<DWORD>(loaded.size())));
        return std::filesystem::path(loaded).parent_path().parent_path();
    };
    const auto default_folder = copied_into();
    SetEnvironmentVariableW(L"FXHOST_COPY_FOLDER", by_environment.c_str());
    EXPECT_TRUE(std::filesystem::equivalent(copied_into(), by_environment));
    standin::set_copy_folder(standin::utf8_of(by_setting));
    EXPECT_TRUE(std::filesystem::equivalent(copied_into(), by_setting));
    standin::set_copy_folder(standin::utf8_of(root / "none"));
    try {
        (void)standin::library::load("fxhsum");
        ADD_FAILURE() << "loaded with a copy folder that does not exist";
    } catch (const standin::load_error& e) {
        EXPECT_NE(std::string(e.what()).find("none (--copy-folder or FXHOST_COPY_FOLDER) is no "
                                             "folder"),
                  std::string::npos)
            << e.what();
    }
    standin::set_copy_folder("");
    SetEnvironmentVariableW(L"FXHOST_COPY_FOLDER", nullptr);
    EXPECT_TRUE(std::filesystem::equivalent(copied_into(), default_folder));
    EXPECT_TRUE(std::filesystem::is_empty(by_environment));
    EXPECT_TRUE(std::filesystem::is_empty(by_setting));
    std::filesystem::remove_all(root);
}

// Another process of the same user between the writing of the private copy
// and its load: what it did to the copy must never run, and the load is
// refused with the reason.
struct copy_tampering {
    const char* name;
    void (*tamper)(const wchar_t* copy);
    const char* reason;
};

void PrintTo(const copy_tampering& t, std::ostream* os) { *os << t.name; }

HANDLE kept_writer = INVALID_HANDLE_VALUE;

void write_whole(const wchar_t* path, const std::vector<char>& bytes) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

constexpr copy_tampering tamperings[] = {
    {"RewrittenWithAnotherDll",
     [](const wchar_t* copy) { write_whole(copy, file_bytes(FX_HOSTILE_DLL_ENTRY)); },
     "private copy was changed"},
    {"OneByteChanged",
     [](const wchar_t* copy) {
         std::vector<char> bytes = file_bytes(copy);
         bytes[bytes.size() / 2] ^= 0x5A;
         write_whole(copy, bytes);
     },
     "private copy was changed"},
    {"StillOpenForWriting",
     [](const wchar_t* copy) {
         kept_writer = CreateFileW(copy, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
     },
     "cannot hold its private copy"},
};

class PrivateCopyTampered : public testing::TestWithParam<copy_tampering> {};

TEST_P(PrivateCopyTampered, NothingOfItRunsAndTheLoadIsRefused) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("fxtest-tamper-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(root);  // where the hostile entry writes its marker
    const std::string path = standin::library::load("fxhsum").path();
    standin::os::after_private_copy_written = GetParam().tamper;
    std::string refusal;
    try {
        const standin::library lib = standin::library::load(path);
    } catch (const standin::load_error& e) {
        refusal = e.what();
    }
    standin::os::after_private_copy_written = nullptr;
    if (kept_writer != INVALID_HANDLE_VALUE)
        CloseHandle(std::exchange(kept_writer, INVALID_HANDLE_VALUE));
    std::filesystem::current_path(before);
    EXPECT_FALSE(std::filesystem::exists(root / "fx_marker")) << "the hostile DLL's entry ran";
    EXPECT_NE(refusal.find(GetParam().reason), std::string::npos)
        << "loaded, or refused for another reason: '" << refusal << "'";
    std::filesystem::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrivateCopyTampered, testing::ValuesIn(tamperings),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
