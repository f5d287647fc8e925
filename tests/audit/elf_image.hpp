// fx_audit's reading of an ELF64 shared object: its segments and sections
// and the places the marks are read from, through binfmt's records, view
// and address lookup.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "binfmt/address_map.hpp"
#include "binfmt/elf.hpp"
#include "tests/audit/audit.hpp"

namespace fxaudit {

namespace elf = binfmt::elf;

struct elf_image {
    const bytes& file;
    std::vector<elf::segment> segments;
    std::vector<elf::section> sections;
    binfmt::elf_loads loads;

    explicit elf_image(const bytes& f);

    bool is_code(std::uint64_t addr) const {
        const auto at = loads.file_offset(addr);
        return at && (loads.from(addr)->flags & elf::pf_x) != 0;
    }
    std::uint64_t offset_of(std::uint64_t addr) const;
    // The file offset of the i-th program header.
    std::uint64_t segment_offset(std::size_t i) const;

    // File offsets of the feature words of every x86 feature property.
    std::vector<std::uint64_t> feature_words() const;
    // Code addresses the library hands out: targets of relative relocations
    // that land in code, addresses its code takes, and exported functions.
    std::set<std::uint64_t> handed_out_code() const;
    // The places in the code that read the thread's canary at %fs:0x28.
    std::vector<std::uint64_t> canary_reads() const;
};

}  // namespace fxaudit
