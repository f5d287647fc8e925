// The ELF validator's notes: every note segment parsed as the loader parses
// it, and each region of notes once however many headers name it.

#include <algorithm>
#include <tuple>
#include <vector>

#include "binfmt/validate_elf.hpp"

namespace binfmt::elf_validation {

// The note headers name the same notes as one another or none of each
// other's, and the one property header may name notes that a note header
// names.
void reader::check_all_notes(std::vector<elf::segment> notes) {
    std::vector<elf::segment> plain;
    int properties = 0;
    for (const auto& n : notes) {
        if (n.type != pt_gnu_property) {
            if (n.filesz > 0) plain.push_back(n);
        } else if (++properties > 1) {
            refuse("it has more than one property segment");
        } else {
            check_notes(n);
        }
    }
    const auto key = [](const elf::segment& n) {
        return std::tuple(n.offset, n.filesz, note_alignment(n));
    };
    std::ranges::sort(plain, {}, key);
    const elf::segment* last = nullptr;
    for (const auto& n : plain) {
        if (last && n.offset == last->offset && n.filesz == last->filesz) {
            if (note_alignment(n) == note_alignment(*last)) continue;
        } else if (last && n.offset < last->offset + last->filesz) {
            refuse("its note segments overlap");
        }
        check_notes(n);
        last = &n;
    }
}

void reader::check_notes(const elf::segment& s) {
    std::uint64_t at = 0;
    const std::uint64_t align = note_alignment(s);
    auto up = [&](std::uint64_t v) { return (v + align - 1) & ~(align - 1); };
    // The descriptor and the next note start at the segment's alignment,
    // counted from the segment's start: in an 8-aligned segment (the GNU
    // property note of every IBT/SHSTK-marked object) the 4-byte name
    // "GNU\0" after the 12-byte header needs no padding at all.
    while (at < s.filesz) {
        if (!inside(at, sizeof(elf::note), s.filesz)) refuse("a note runs past its segment");
        const auto n = f_.at<elf::note>(s.offset + at);
        at += sizeof(elf::note);
        if (!inside(at, n.namesz, s.filesz)) refuse("a note runs past its segment");
        at = up(at + n.namesz);
        if (!inside(at, n.descsz, s.filesz)) refuse("a note runs past its segment");
        at = up(at + n.descsz);
    }
}

}  // namespace binfmt::elf_validation
