// Texts and bytes as the suite's failures show them, and fxhost with them.
#pragma once

#include <string>
#include <string_view>

namespace fxbb {

bool printable(unsigned char c);

// A text in double quotes, with anything unprintable as \xNN, so that blanks
// and odd bytes show.
std::string quote(std::string_view s);

}  // namespace fxbb
