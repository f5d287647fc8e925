// How fxinterface writes: every part of the document goes to standard
// output through out(), in Markdown.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace fxinterface {

inline void out(const std::string& s) { std::fputs(s.c_str(), stdout); }

inline std::string code(std::string_view s) { return "`" + std::string(s) + "`"; }

}  // namespace fxinterface
