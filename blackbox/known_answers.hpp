// The answers the black-box suite expects of the functions: the published vectors
// of vectors/ (RFC 1321's suite, the FIPS 180 examples, RFC 4231) and, for
// the rules of the functions around them (hexadecimal input, indicators,
// blank padding, sized results, the message limit), cases built
// from those vectors, from the indicator table (vectors/indicators.hpp) and
// from the few values vectors/derived.txt computes once. Nothing here is
// computed by the tool at run time, so a wrong library cannot agree with
// itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/codes.hpp"

namespace blackbox::known {

// One argument as the host passes it.
struct arg {
    // raw: a character argument whose length field holds `length`, whatever
    // its bytes (those of `bytes`) are.
    enum class kind { character, number, bits, missing, null_number, raw };
    kind how = kind::character;
    std::string bytes{};      // character, raw
    double number = 0;        // number
    std::uint64_t bits = 0;   // bits: a double given by its bit pattern
    std::int64_t length = 0;  // raw
};

arg chars(std::string bytes);
arg number(double x);
arg missing();
arg null_number();

// One call and what it must give. The result has the capacity given and, if
// fixed, a length equal to it on entry (else 0); it can grow.
struct call_case {
    std::string label;
    std::string function;
    std::vector<arg> args;
    std::int64_t capacity = 1024;
    bool fixed = false;
    fx::status status = fx::status_ok;
    // On success: the result's bytes and its length (the bytes' size). The
    // bytes after them, up to the capacity, must be left as they were.
    std::string result{};
    // The argument count the list claims, if not the arguments given (-1).
    int count = -1;
};

// A group of cases that fxhost check reports on one line.
struct group {
    std::string title;
    std::vector<call_case> cases;
};

// The groups of each function, for its row in blackbox/functions.cpp.
std::vector<group> md5_groups();
std::vector<group> sha256_groups();
std::vector<group> sha256hex_groups();
std::vector<group> sha256hmachex_groups();

}  // namespace blackbox::known
