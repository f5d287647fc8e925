// change_byte FILE FROM TO HEX [NEW]: flips the lowest bit of the first byte
// of the last run of the bytes HEX that lies in [FROM, TO) of FILE (file
// offsets, decimal), in place; with NEW, puts those bytes (as many as HEX)
// in the run's place instead. The last, because an engine's code may stand more than
// once in a library (the bulk loop, then the final block inlined apart), and
// a routine kept only for tests may carry the same bytes before the ones the
// functions run. Exit status 0 when it did, 1 otherwise. The tests use
// it to make a copy of a library that differs in one chosen byte of its code
// or data.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/calls/conversions.hpp"

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: change_byte FILE FROM TO HEX [NEW]\n");
        return 1;
    }
    const std::string path = argv[1];
    const auto from = std::strtoull(argv[2], nullptr, 10);
    const auto to = std::strtoull(argv[3], nullptr, 10);
    const std::vector<std::uint8_t> pattern = standin::from_hex(argv[4]);
    const std::vector<std::uint8_t> replacement = argc == 6 ? standin::from_hex(argv[5]) : pattern;
    if (replacement.size() != pattern.size()) {
        std::fprintf(stderr, "change_byte: NEW is not as long as HEX\n");
        return 1;
    }

    std::vector<char> data;
    {
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t end = std::min<std::size_t>(to, data.size());
    for (std::size_t at = end >= pattern.size() ? end - pattern.size() + 1 : 0;
         !pattern.empty() && at-- > from;) {
        bool match = true;
        for (std::size_t i = 0; i < pattern.size() && match; ++i)
            match = static_cast<std::uint8_t>(data[at + i]) == pattern[i];
        if (!match) continue;
        if (argc == 6)
            std::copy(replacement.begin(), replacement.end(), data.begin() + at);
        else
            data[at] = static_cast<char>(data[at] ^ 1);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out) break;
        std::printf(
            argc == 6 ? "replaced the bytes at offset %zu\n" : "changed the byte at offset %zu\n",
            at);
        return 0;
    }
    std::fprintf(stderr, "change_byte: %s not found in [%s, %s) of %s\n", argv[4], argv[2], argv[3],
                 path.c_str());
    return 1;
}
