// The Windows version resource, as file tools read it: string table 040904e4,
// its entries in order, the fixed part, and the build time in the file version.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// windows.h first: winver.h needs its types.
#include <winver.h>

#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace {

struct version_resource {
    std::vector<char> data;

    explicit version_resource(const std::string& path) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        if (size == 0) return;
        data.resize(size);
        if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) data.clear();
    }

    std::string text(const char* name) const {
        void* value = nullptr;
        UINT length = 0;
        const std::string key = std::string("\\StringFileInfo\\040904e4\\") + name;
        if (!VerQueryValueA(data.data(), key.c_str(), &value, &length) || value == nullptr)
            return "<absent>";
        return static_cast<const char*>(value);
    }
};

class VersionResource : public testing::TestWithParam<const char*> {};

TEST_P(VersionResource, DescribesTheLibraryAndItsBuild) {
    fxtest::bound b(GetParam());
    const version_resource res(b.lib.path());
    ASSERT_FALSE(res.data.empty()) << "no version resource in " << b.lib.path();

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(res.data.data(), "\\", &value, &length));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, 1u);  // an application-type file
    EXPECT_EQ(fixed->dwFileOS, 4u);    // 32-bit Windows

    // The last two file-version numbers are the build time's high and low
    // halves; it is the build time the library itself records.
    const std::uint64_t build_time = b.mod.image->version.build_time;
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), (build_time >> 16) & 0xFFFF);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), build_time & 0xFFFF);
    const std::string product = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS));
    EXPECT_EQ(res.text("FileVersion"), product + "." +
                                           std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                                           std::to_string(LOWORD(fixed->dwFileVersionLS)));
    EXPECT_EQ(res.text("ProductVersion"), product);

    const std::string name = GetParam();
    EXPECT_EQ(res.text("InternalName"), name);
    EXPECT_EQ(res.text("OriginalFilename"), name + ".dll");
    EXPECT_EQ(res.text("LegalCopyright"), "");
    EXPECT_NE(res.text("CompanyName"), "<absent>");
    EXPECT_NE(res.text("FileDescription"), "<absent>");
    EXPECT_NE(res.text("ProductName"), "<absent>");

    ASSERT_TRUE(VerQueryValueA(res.data.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(*static_cast<const std::uint32_t*>(value), 0u);
}

INSTANTIATE_TEST_SUITE_P(Libraries, VersionResource, testing::Values("fxhsum", "fxdigest"),
                         [](const auto& p) { return std::string(p.param); });

// fxhost.exe has one too, its numbers those of its text, in its own
// language (US English, Windows Latin-1), which its string table names.
TEST(FxhostVersionResource, DescribesTheProgram) {
    const version_resource res(FX_FXHOST_EXE);
    ASSERT_FALSE(res.data.empty()) << "no version resource in " << FX_FXHOST_EXE;
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(res.data.data(), "\\", &value, &length));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwFileType, 1u);
    EXPECT_EQ(fixed->dwFileOS, 4u);
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(res.text("FileVersion"),
              numbers + "." + std::to_string(LOWORD(fixed->dwFileVersionLS)));
    EXPECT_EQ(res.text("ProductVersion"), numbers);
    EXPECT_EQ(res.text("OriginalFilename"), "fxhost.exe");
    EXPECT_EQ(res.text("InternalName"), "fxhost");
    ASSERT_TRUE(VerQueryValueA(res.data.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(*static_cast<const std::uint32_t*>(value), 0x04E40409u);
}

}  // namespace
#endif
