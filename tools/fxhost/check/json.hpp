// fxhost check --json: one document for the whole run, built by the parent
// from the lines it kept as it judged each library (check.cpp); the schema
// is in docs/integration.md ("A report for a fleet").
#pragma once

#include <string>
#include <string_view>

namespace fxhost {

// s as a JSON string, quotes included. Bytes that are not UTF-8 are written
// as U+FFFD, so that the document stays valid whatever a library printed.
std::string json_string(std::string_view s);

// With check --json: each group's line is kept as one JSON object after
// json_group_prefix, with every failure, instead of the text.
inline constexpr std::string_view json_group_prefix = "@group ";
void set_json_groups(bool on);
bool json_groups();

}  // namespace fxhost
