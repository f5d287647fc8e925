// UTF-8 text and paths (host/loader/utf8.hpp).
#include "host/loader/utf8.hpp"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace standin {

std::filesystem::path path_of(std::string_view utf8) {
    // A path made from char8_t is read as UTF-8 on Windows too, where one
    // made from char is read in the C locale's code page.
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

#if defined(_WIN32)

std::wstring wide_of(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

std::string utf8_of(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr,
                            nullptr);
    return utf8;
}

std::string environment_value(const char* name) {
    const std::wstring wide_name = wide_of(name);
    const wchar_t* value = _wgetenv(wide_name.c_str());
    return value ? utf8_of(std::wstring_view(value)) : std::string();
}

#else

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

#endif

}  // namespace standin
