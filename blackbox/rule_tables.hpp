// Rules that several functions keep, each as one table of cases: the
// blank-padding rule, the sized rule with its growth, and how a length is
// counted. The black-box suite's groups judge the functions by them
// (groups/odd_results.cpp, groups/length_fields.cpp), and the tests run the
// frame's routines on the same tables (tests/support/rule_tables.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "frame/codes.hpp"

namespace blackbox {

// --- the blank-padding rule ----------------------------------------------------

// A store of a d-byte digest into a growable result with nothing reserved
// (so that a growth, which this rule never asks for, would be seen).
struct padded_case {
    const char* name;
    std::int64_t capacity, length;  // on entry
    std::int64_t length_after;
    std::int64_t stored;  // digest bytes at the start of data
    std::int64_t blanks;  // blanks after them; every byte after those is untouched
};
std::vector<padded_case> padded_cases(std::int64_t d);

// --- the sized rule ----------------------------------------------------------------

// A store of a 64-character text: reserve first (in 1024-byte steps, never
// past the capacity), then min(capacity, 64) characters; never padded.
struct sized_case {
    const char* name;
    std::int64_t capacity, length;  // on entry
    bool growable;
    std::int64_t reserved;  // on entry
    bool fail_grow;
    fx::status status;
    std::int64_t length_after;  // on failure the length on entry
    std::int64_t grow_to;       // the one growth asked for, 0 for none
    std::int64_t reserved_after;
};
std::span<const sized_case> sized_cases();

// --- lengths -------------------------------------------------------------------------

// The length field of an argument whose block holds length_case_text, and
// the bytes a count of its low 32 bits as a signed number takes of it.
struct length_case {
    const char* name;
    std::int64_t length;
    std::int64_t count;  // -1: the count is negative and the argument refused
};
inline constexpr std::string_view length_case_text = "616263";
std::span<const length_case> length_cases();

}  // namespace blackbox
