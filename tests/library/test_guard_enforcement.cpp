// Windows: the libraries as a process built with /guard:cf runs them, where
// the loader puts its own Control Flow Guard routines into the library;
// where the host asked for it, a library moved away from its preferred base;
// and the private copy of the checked bytes that the system loads.
#include <gtest/gtest.h>
#include <windows.h>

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

#include "host/loader/guard_enforcement.hpp"
#include "host/loader/loader.hpp"
#include "host/loader/system.hpp"
#include "host/loader/utf8.hpp"
#include "tests/support/support.hpp"

namespace {

using check_fn = void (*)(const void* target);

class GuardEnforcement : public testing::TestWithParam<const char*> {};

TEST_P(GuardEnforcement, HostRoutinesAreInForce) {
    fxtest::bound b(GetParam());
    const auto in_force = fxhost::library_guard_routines(b.lib.native_handle());
    ASSERT_TRUE(in_force.has_value()) << "no guarded load configuration";
    EXPECT_EQ(in_force->check, fxhost::host_guard_routines().check);
    EXPECT_EQ(in_force->dispatch, fxhost::host_guard_routines().dispatch);
}

// The check routine lets the library's entry points through (it returns)
// and ends the process on anything else, as the system's does.
TEST_P(GuardEnforcement, EntryPointsPassAndOtherAddressesFailFast) {
    fxtest::bound b(GetParam());
    const auto in_force = fxhost::library_guard_routines(b.lib.native_handle());
    ASSERT_TRUE(in_force.has_value());
    const auto check = reinterpret_cast<check_fn>(const_cast<void*>(in_force->check));
    check(reinterpret_cast<const void*>(b.lib.mcn_main()));
    check(reinterpret_cast<const void*>(b.lib.zqvercn1()));
    check(reinterpret_cast<const void*>(b.mod.desc->dispatch));
    check(reinterpret_cast<const void*>(b.mod.desc->matherr_double));
    for (int k = 1; k <= b.mod.count(); ++k) {
        check(reinterpret_cast<const void*>(b.mod.impl(k)));
    }

    constexpr int stack_buffer_overrun = static_cast<int>(0xC0000409u);
    const auto* inside = reinterpret_cast<const char*>(b.lib.mcn_main()) + 1;
    constexpr const char* stopped = "Control Flow Guard stopped a call to 0x";
    EXPECT_EXIT(check(inside), testing::ExitedWithCode(stack_buffer_overrun), stopped)
        << "an address inside a function";
    const std::vector<char> heap(64);
    EXPECT_EXIT(check(heap.data()), testing::ExitedWithCode(stack_buffer_overrun), stopped)
        << "an address outside every image";
}

INSTANTIATE_TEST_SUITE_P(Libraries, GuardEnforcement, testing::Values("fxhsum", "fxdigest"),
                         [](const auto& p) { return std::string(p.param); });

// The image base the library's file asks for.
std::uint64_t preferred_base(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file(std::istreambuf_iterator<char>(in), {});
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS64 nt{};
    if (file.size() < sizeof dos) return 0;
    std::memcpy(&dos, file.data(), sizeof dos);
    const auto at = static_cast<std::size_t>(dos.e_lfanew);
    if (at > file.size() || file.size() - at < sizeof nt) return 0;
    std::memcpy(&nt, file.data() + at, sizeof nt);
    return nt.OptionalHeader.ImageBase;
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
        const fxhost::library lib = fxhost::library::load("fxhsum");
        loaded.resize(GetModuleFileNameW(static_cast<HMODULE>(lib.native_handle()), loaded.data(),
                                         static_cast<DWORD>(loaded.size())));
        const std::filesystem::path copy(loaded), original = fxhost::path_of(lib.path());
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
    std::filesystem::copy_file(fxhost::path_of(fxhost::library::load("fxhsum").path()),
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
            const fxhost::library lib = fxhost::library::load(fxhost::utf8_of(current / "lib.dll"));
            ++loaded;
        } catch (const fxhost::load_error&) {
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
    const std::string path = fxhost::library::load("fxhsum").path();
    fxhost::os::after_private_copy_written = GetParam().tamper;
    std::string refusal;
    try {
        const fxhost::library lib = fxhost::library::load(path);
    } catch (const fxhost::load_error& e) {
        refusal = e.what();
    }
    fxhost::os::after_private_copy_written = nullptr;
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
