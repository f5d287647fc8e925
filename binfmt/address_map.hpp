// Where an address of a loaded image lies in its file: an ELF object's
// loaded segments or a PE image's sections, kept sorted by address and
// looked up by binary search (a file may name tens of thousands of
// segments, and every table entry is looked up). The validators judge
// through these, and so do the tools and tests that read a library's file.
//
//   const auto loads = binfmt::elf_loads::of(binfmt::byte_view(file));
//   if (const auto at = loads.file_offset(vaddr, 8)) ... file[*at] ...
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "binfmt/byte_view.hpp"
#include "binfmt/elf.hpp"
#include "binfmt/pe.hpp"

namespace binfmt {

namespace detail {

// The last of the records, sorted by their start, that starts at or before
// address; nullptr if none does. The halving takes no branch on its
// comparisons: the validators look up every entry of every table, at
// addresses a file chooses, and a branch the processor cannot predict costs
// more than the search.
template <class Record, class Start>
const Record* last_at_or_before(std::span<const Record> records, std::uint64_t address,
                                Start start) {
    const Record* base = records.data();
    std::size_t n = records.size();
    if (n == 0 || start(*base) > address) return nullptr;
    while (n > 1) {
        const std::size_t half = n / 2;
        base = start(base[half]) <= address ? base + half : base;
        n -= half;
    }
    return base;
}

}  // namespace detail

// An ELF object's loaded segments (PT_LOAD). The loader maps them apart and
// in order of address; the validator refuses a file whose segments overlap,
// and a lookup in one that does finds the last that starts at or before
// the address.
class elf_loads {
public:
    elf_loads() = default;
    explicit elf_loads(std::vector<elf::segment> loads) : loads_(std::move(loads)) {
        std::ranges::stable_sort(loads_, {}, &elf::segment::vaddr);
    }

    // The PT_LOAD records among a file's program headers; a refusal where
    // the headers lie outside the file.
    static elf_loads of(const byte_view& file) {
        const auto h = file.at<elf::header>(0);
        std::vector<elf::segment> loads;
        for (std::uint16_t i = 0; i < h.phnum; ++i) {
            const auto s = file.at<elf::segment>(h.phoff + std::uint64_t{i} * sizeof(elf::segment));
            if (s.type == elf::pt_load) loads.push_back(s);
        }
        return elf_loads(std::move(loads));
    }

    std::span<const elf::segment> all() const { return loads_; }

    // The last segment that starts at or before vaddr: the only one that can
    // hold it.
    const elf::segment* from(std::uint64_t vaddr) const {
        return detail::last_at_or_before(all(), vaddr,
                                         [](const elf::segment& s) { return s.vaddr; });
    }

    // The segment whose memory holds [vaddr, vaddr + size).
    const elf::segment* holding(std::uint64_t vaddr, std::uint64_t size = 1) const {
        const elf::segment* s = from(vaddr);
        return s && inside(vaddr - s->vaddr, size, s->memsz) ? s : nullptr;
    }

    // The file offset of [vaddr, vaddr + size), which must lie in the
    // file-backed part of one segment.
    std::optional<std::uint64_t> file_offset(std::uint64_t vaddr, std::uint64_t size = 1) const {
        const elf::segment* s = from(vaddr);
        if (!s || !inside(vaddr - s->vaddr, size, s->filesz)) return std::nullopt;
        return s->offset + (vaddr - s->vaddr);
    }

private:
    std::vector<elf::segment> loads_;
};

// A PE image's headers and sections. The loader lays the sections out one
// after another; the validator refuses a file where they are not.
class pe_sections {
public:
    pe_sections() = default;
    pe_sections(std::vector<pe::section_header> sections, std::uint64_t size_of_headers)
        : sections_(std::move(sections)), headers_(size_of_headers) {
        std::ranges::stable_sort(sections_, {}, &pe::section_header::virtual_address);
    }

    // A file's section table and the size of its headers; a refusal where
    // they lie outside the file.
    static pe_sections of(const byte_view& file) {
        const std::uint64_t nt = file.at<pe::dos_header>(0).new_header;
        const auto fh = file.at<pe::file_header>(nt + offsetof(pe::nt_headers, file));
        const std::uint64_t opt = nt + offsetof(pe::nt_headers, optional);
        const std::uint64_t table = opt + fh.size_of_optional_header;
        std::vector<pe::section_header> sections;
        for (std::uint16_t i = 0; i < fh.number_of_sections; ++i)
            sections.push_back(
                file.at<pe::section_header>(table + sizeof(pe::section_header) * std::uint64_t{i}));
        return pe_sections(std::move(sections), file.at<pe::optional_header>(opt).size_of_headers);
    }

    std::span<const pe::section_header> all() const { return sections_; }
    std::uint64_t size_of_headers() const { return headers_; }

    // A section's size in memory (a linker may leave it 0: then its size in
    // the file), and the part of that the file backs.
    static std::uint64_t virtual_size(const pe::section_header& s) {
        return s.virtual_size ? s.virtual_size : s.size_of_raw_data;
    }
    static std::uint64_t backed_size(const pe::section_header& s) {
        return std::min<std::uint64_t>(s.size_of_raw_data, virtual_size(s));
    }

    // The section whose memory holds [rva, rva + size).
    const pe::section_header* holding(std::uint64_t rva, std::uint64_t size = 1) const {
        const pe::section_header* s = from(rva);
        return s && inside(rva - s->virtual_address, size, virtual_size(*s)) ? s : nullptr;
    }

    // The section whose bytes in the file back [rva, rva + size).
    const pe::section_header* backing(std::uint64_t rva, std::uint64_t size = 1) const {
        const pe::section_header* s = from(rva);
        return s && inside(rva - s->virtual_address, size, backed_size(*s)) ? s : nullptr;
    }

    // The file offset of [rva, rva + size), which must lie in the headers or
    // in the file-backed part of one section.
    std::optional<std::uint64_t> file_offset(std::uint64_t rva, std::uint64_t size = 1) const {
        if (inside(rva, size, headers_)) return rva;
        const pe::section_header* s = backing(rva, size);
        if (!s) return std::nullopt;
        return s->pointer_to_raw_data + (rva - s->virtual_address);
    }

private:
    const pe::section_header* from(std::uint64_t rva) const {
        return detail::last_at_or_before(all(), rva, [](const pe::section_header& s) {
            return std::uint64_t{s.virtual_address};
        });
    }

    std::vector<pe::section_header> sections_;
    std::uint64_t headers_ = 0;
};

}  // namespace binfmt
