// Text and paths as the host and its tools keep them: UTF-8 on both
// targets. Windows hands a program UTF-16 (its wide entry point, the wide
// environment, wide file names); these turn one into the other, so that no
// path passes through the ANSI code page, which cannot hold every name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace standin {

// A path from its UTF-8 text, and back.
std::filesystem::path path_of(std::string_view utf8);
std::string utf8_of(const std::filesystem::path& path);

// The value of an environment variable, as UTF-8; empty when unset.
std::string environment_value(const char* name);

#if defined(_WIN32)
std::wstring wide_of(std::string_view utf8);
std::string utf8_of(std::wstring_view wide);
#endif

}  // namespace standin
