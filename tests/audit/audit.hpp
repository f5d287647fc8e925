// What fx_audit's parts share: the file as bytes, read through binfmt's
// bounds-checked view, the report of what an audit found, and each format's
// audit and take-away (pe_marks.cpp, elf_marks.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "binfmt/byte_view.hpp"

namespace fxaudit {

using bytes = std::vector<std::uint8_t>;

struct bad_file : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A record of the file at offset; a refusal of binfmt's past its end.
template <typename T>
T read_at(const bytes& file, std::uint64_t offset) {
    return binfmt::byte_view(file).at<T>(offset);
}

template <typename T>
void write_at(bytes& file, std::uint64_t offset, T value) {
    if (!binfmt::inside(offset, sizeof(T), file.size()))
        throw bad_file("a write past the end of the file, at offset " + std::to_string(offset));
    std::memcpy(file.data() + offset, &value, sizeof(T));
}

// What an audit found: one line for each mark, passed or not.
struct report {
    std::map<std::string, std::string> failures;  // mark -> why
    std::map<std::string, std::string> notes;     // mark -> what was looked at
    std::vector<std::string> marks;
    std::set<std::string> claimed;  // what the file says of itself (--carried)

    void check(const std::string& mark, bool ok, const std::string& why) {
        if (std::find(marks.begin(), marks.end(), mark) == marks.end()) {
            marks.push_back(mark);
        }
        if (!ok && !failures.contains(mark)) {
            failures[mark] = why;
        }
    }
};

// Code addresses the code itself takes: lea disp32(%rip), r64 (REX.W, 8D,
// ModRM with mod 00 and r/m 101) whose target is code, as when a record is
// filled in at run time. [offset, offset + size) of the file is mapped at
// address.
template <typename In, typename Is_code>
void taken_by_code(const bytes& file, std::uint64_t offset, std::uint64_t size,
                   std::uint64_t address, Is_code is_code, In insert) {
    const auto end = std::min<std::uint64_t>(offset + size, file.size());
    for (std::uint64_t at = offset; at + 7 <= end; ++at) {
        if ((file[at] & 0xFB) == 0x48 && file[at + 1] == 0x8D && (file[at + 2] & 0xC7) == 0x05) {
            const auto disp = read_at<std::int32_t>(file, at + 3);
            const auto target = static_cast<std::uint64_t>(
                static_cast<std::int64_t>(address + (at - offset) + 7) + disp);
            if (is_code(target)) {
                insert(target);
            }
        }
    }
}

// A PE32+ image: every mark audited into r, names taken from built's
// symbol table when it is given (the file is a stripped copy of it).
void audit_pe(const bytes& file, report& r, const bytes* built);
// The image with that mark taken away, and its checksum made right again.
void strip_pe(bytes& file, const std::string& mark);

void audit_elf(const bytes& file, report& r);
void strip_elf(bytes& file, const std::string& mark);

}  // namespace fxaudit
