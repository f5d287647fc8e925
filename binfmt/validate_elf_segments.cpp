// The ELF validator's program headers and section headers: the loaded
// segments, which every later lookup goes through, and the segments of the
// loader's own tables.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "binfmt/validate_elf.hpp"

namespace binfmt::elf_validation {

void reader::read_segments() {
    std::vector<elf::segment> all;
    for (std::uint16_t i = 0; i < h_.phnum; ++i)
        all.push_back(f_.at<elf::segment>(h_.phoff + std::uint64_t{i} * sizeof(elf::segment)));
    read_loads(all);
    read_other_segments(all);
}

void reader::read_loads(const std::vector<elf::segment>& all) {
    std::vector<elf::segment> loads;
    for (const auto& s : all) {
        if (s.type != pt_load) continue;
        check_load(s, loads);
        loads.push_back(s);
    }
    if (loads.empty()) refuse("it has no loaded segment");
    loads_ = elf_loads(std::move(loads));
    for (const auto& s : loads_.all()) {
        if (s.flags & pf_x) loader_reads(s.vaddr, s.memsz, "its code");
        // The headers, where a segment maps them.
        const std::uint64_t headers = h_.phoff + std::uint64_t{h_.phnum} * sizeof(elf::segment);
        if (s.offset < headers && s.filesz > 0)
            loader_reads(s.vaddr, std::min(headers - s.offset, s.filesz), "its headers");
    }
}

// One loaded segment, after the ones before it in the program headers.
void reader::check_load(const elf::segment& s, const std::vector<elf::segment>& before) const {
    if (s.filesz > s.memsz) refuse("a loaded segment holds more of the file than of memory");
    if (!f_.has(s.offset, s.filesz)) refuse("a loaded segment lies outside the file");
    if (!detail::is_power_of_two(s.align) ||
        (s.vaddr - s.offset) % std::min<std::uint64_t>(s.align, 4096) != 0)
        refuse("a loaded segment is not aligned");
    if (s.memsz > detail::largest_image || s.vaddr > detail::largest_image)
        refuse("a loaded segment is larger than any library");
    if ((s.flags & pf_w) && (s.flags & pf_x))
        refuse("a loaded segment is both writable and executable");
    // The loader reads what lies in the segments as it maps them (the
    // program headers, the notes, the dynamic section): one mapped without
    // read access ends it with a fault.
    if (!(s.flags & pf_r)) refuse("a loaded segment cannot be read");
    if (!before.empty() && s.vaddr < before.back().vaddr + before.back().memsz)
        refuse("its loaded segments overlap or are out of order");
    // The loader maps page by page, and the later segment's permissions win
    // on a page two of them share: code that became writable, or data the
    // relocations then cannot write.
    if (!before.empty() && shares_a_page(before.back(), s) && before.back().flags != s.flags)
        refuse("loaded segments of different permissions share a page");
}

void reader::read_other_segments(const std::vector<elf::segment>& all) {
    int dynamics = 0, phdrs = 0, stacks = 0;
    std::vector<elf::segment> notes;
    for (const auto& s : all) {
        switch (s.type) {
            case pt_dynamic:
                ++dynamics;
                read_dynamic_segment(s);
                break;
            case pt_interp:
                refuse("it is a program, not a library (it names an interpreter)");
            case pt_note:
            case pt_gnu_property:
                within_load(s, "a note segment");
                // The loader parses the notes in memory, as far as the size
                // in memory says.
                if (s.memsz != s.filesz)
                    refuse("a note segment is larger in memory than in the file");
                notes.push_back(s);
                loader_reads(s.vaddr, s.filesz, "a note");
                break;
            case pt_phdr:
                check_phdr_segment(s, phdrs);
                [[fallthrough]];
            case pt_gnu_eh_frame:
                within_load(s, "a segment of the loader's tables");
                loader_reads(s.vaddr, s.filesz, "the loader's tables");
                break;
            case pt_gnu_relro:
                if (!segment_holding(s.vaddr, s.memsz))
                    refuse("the read-only-after-relocation range lies outside the loaded segments");
                break;
            case pt_tls:
                if (s.filesz > s.memsz || !f_.has(s.offset, s.filesz))
                    refuse("the thread-local segment lies outside the file");
                breach("it has thread-local storage");
                break;
            case pt_gnu_stack:
                // Whatever the rules: the loader makes every stack of the
                // process executable for it.
                ++stacks;
                if (s.flags & pf_x) refuse("it asks for an executable stack");
                break;
            default:
                break;
        }
    }
    if (dynamics != 1) refuse("it has no dynamic section, or more than one");
    // Without the header the loader takes the stack to be executable.
    if (stacks != 1) refuse("it has no stack header, or more than one");
    check_all_notes(std::move(notes));
}

// A segment that must lie in the file where its loaded segment maps it.
void reader::within_load(const elf::segment& s, std::string_view what) const {
    if (!f_.has(s.offset, s.filesz)) refuse(std::string(what) + " lies outside the file");
    if (s.filesz > 0 && file_offset(s.vaddr, s.filesz, what) != s.offset)
        refuse(std::string(what) + " does not agree with its loaded segment");
}

void reader::read_dynamic_segment(const elf::segment& s) {
    within_load(s, "the dynamic section");
    if (s.filesz % sizeof(elf::dyn) != 0 || s.filesz == 0 || s.memsz != s.filesz)
        refuse("the dynamic section has a wrong size");
    writable_dynamic(s);
    for (std::uint64_t at = 0; at < s.filesz; at += sizeof(elf::dyn)) {
        dynamic_.push_back(f_.at<elf::dyn>(s.offset + at));
        if (dynamic_.back().tag == dt_null) break;
    }
    if (dynamic_.back().tag != dt_null) refuse("the dynamic section has no end");
    loader_reads(s.vaddr, s.memsz, "the dynamic section");
}

// The loader hands this table out as the object's own program headers
// (dl_iterate_phdr), not the one it mapped by.
void reader::check_phdr_segment(const elf::segment& s, int& phdrs) const {
    if (++phdrs > 1 || s.offset != h_.phoff ||
        s.filesz != std::uint64_t{h_.phnum} * sizeof(elf::segment) || s.memsz != s.filesz)
        refuse("its program-header segment does not name its program headers");
}

bool reader::shares_a_page(const elf::segment& before, const elf::segment& after) {
    constexpr std::uint64_t page = 4096;
    if (before.memsz == 0 || after.memsz == 0) return false;
    return (before.vaddr + before.memsz - 1) / page == after.vaddr / page;
}

// The loader rewrites the dynamic section's addresses in place as it reads
// them.
void reader::writable_dynamic(const elf::segment& dynamic) const {
    const elf::segment* holder = segment_holding(dynamic.vaddr, dynamic.memsz);
    if (!holder || !(holder->flags & pf_w) || holder->flags != dynamic.flags)
        refuse("the dynamic section does not lie in a writable segment of its permissions");
}

void reader::read_sections() {
    if (h_.shoff == 0 && h_.shnum == 0) return;  // stripped of its section headers
    if (h_.shentsize != sizeof(elf::section) || h_.shnum == 0)
        refuse("its section headers give a wrong record size or count");
    if (!f_.has(h_.shoff, std::uint64_t{h_.shnum} * sizeof(elf::section)))
        refuse("its section headers lie outside the file");
    for (std::uint16_t i = 0; i < h_.shnum; ++i)
        sections_.push_back(
            f_.at<elf::section>(h_.shoff + std::uint64_t{i} * sizeof(elf::section)));
    if (h_.shstrndx >= h_.shnum || sections_[h_.shstrndx].type != sht_strtab)
        refuse("its section names are not where the header says");
    const auto& names = sections_[h_.shstrndx];
    for (const auto& s : sections_) {
        if (is_null_section(s)) continue;
        if (s.type != sht_nobits && !f_.has(s.offset, s.size))
            refuse("a section lies outside the file");
        if (s.link >= h_.shnum) refuse("a section links to a section that does not exist");
        if (s.name >= names.size || !f_.text(names.offset + s.name, names.offset + names.size))
            refuse("a section's name lies outside the section names");
    }
}

}  // namespace binfmt::elf_validation
