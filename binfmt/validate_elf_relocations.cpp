// The ELF validator's relocations: every table the loader applies, each
// record of a kind a library may have, none writing outside the writable
// segments or into what the loader reads as it loads the file.

#include <algorithm>
#include <string>
#include <string_view>

#include "binfmt/validate_elf.hpp"

namespace binfmt::elf_validation {

void reader::loader_reads(std::uint64_t vaddr, std::uint64_t size, std::string_view what) {
    if (size == 0) return;
    const std::uint64_t end = vaddr + size < vaddr ? ~std::uint64_t{0} : vaddr + size;
    // Records that follow one another of the same kind make one range.
    if (!loader_ranges_.empty() && loader_ranges_.back().end == vaddr &&
        loader_ranges_.back().what == what) {
        loader_ranges_.back().end = end;
        return;
    }
    loader_ranges_.push_back({vaddr, end, what});
}

void reader::index_loader_ranges() {
    std::ranges::sort(loader_ranges_, {}, &loader_range::start);
    furthest_.clear();
    std::size_t best = 0;
    for (std::size_t k = 0; k < loader_ranges_.size(); ++k) {
        if (loader_ranges_[k].end > loader_ranges_[best].end) best = k;
        furthest_.push_back(best);
    }
}

// A loader-read range that [vaddr, vaddr + 8) overlaps, if any: of the
// ranges that start before its end, the one that reaches furthest.
const reader::loader_range* reader::loader_range_at(std::uint64_t vaddr) const {
    const std::uint64_t end = vaddr + 8 < vaddr ? ~std::uint64_t{0} : vaddr + 8;
    const auto after = std::ranges::upper_bound(loader_ranges_, end - 1, {}, &loader_range::start);
    const auto k = static_cast<std::size_t>(after - loader_ranges_.begin());
    if (k == 0) return nullptr;
    const loader_range& r = loader_ranges_[furthest_[k - 1]];
    return r.end > vaddr ? &r : nullptr;
}

void reader::read_relocations() {
    const std::uint64_t relaent = once(dt_relaent);
    bool present = false;
    const std::uint64_t rela = once(dt_rela, &present);
    const std::uint64_t relasz = once(dt_relasz);
    // The loader reads the tables while it applies them.
    bool has = false;
    if (const auto t = once(dt_jmprel, &has); has)
        loader_reads(t, once(dt_pltrelsz), "a relocation table");
    if (const auto t = once(dt_relr, &has); has)
        loader_reads(t, once(dt_relrsz), "a relocation table");
    if (present) loader_reads(rela, relasz, "a relocation table");
    index_loader_ranges();
    if (present) {
        if (relaent != sizeof(elf::rela)) refuse("its relocation records have a wrong size");
        const std::uint64_t relative = once(dt_relacount);
        if (relative > relasz / sizeof(elf::rela)) refuse("its relocation count is wrong");
        relocation_table(rela, relasz, relative);
    }
    const std::uint64_t jmprel = once(dt_jmprel, &present);
    if (present) {
        if (once(dt_pltrel) != dt_rela) refuse("its procedure relocations are of an unknown kind");
        relocation_table(jmprel, once(dt_pltrelsz));
    }
    const std::uint64_t relr = once(dt_relr, &present);
    if (present) {
        if (once(dt_relrent) != 8) refuse("its relative relocations have a wrong size");
        relr_table(relr, once(dt_relrsz));
    }
}

bool reader::runtime_reference(std::uint64_t sym) const {
    const elf::symbol s = symbol(sym);
    return sym != 0 && s.shndx == shn_undef &&
           is_runtime_symbol(string_at(s.name, "a symbol's name"));
}

void reader::writable_target(std::uint64_t vaddr) const {
    const elf::segment* s = segment_holding(vaddr, 8);
    if (!s || !(s->flags & pf_w)) refuse("a relocation writes outside the writable segments");
    if (const loader_range* r = loader_range_at(vaddr))
        refuse("a relocation writes into " + std::string(r->what) +
               ", which the loader reads as it loads the file");
}

// The first `relative` records are the ones the loader applies as relative
// without looking at their kind (it asserts that they are, and ends the
// process otherwise).
void reader::relocation_table(std::uint64_t vaddr, std::uint64_t size, std::uint64_t relative) {
    if (size % sizeof(elf::rela) != 0) refuse("a relocation table has a wrong size");
    const std::uint64_t at = file_offset(vaddr, size, "a relocation table");
    for (std::uint64_t k = 0; k < size; k += sizeof(elf::rela)) {
        const auto r = f_.at<elf::rela>(at + k);
        const auto type = static_cast<std::uint32_t>(r.info);
        const std::uint64_t sym = r.info >> 32;
        if (k / sizeof(elf::rela) < relative && type != r_relative)
            refuse("a relocation the relative count covers is of another kind (" +
                   std::to_string(type) + ")");
        if (sym >= nsyms_) refuse("a relocation names a symbol that does not exist");
        if (type == r_none) continue;
        judge_relocation_kind(type, sym);
        writable_target(r.offset);
        if (sym != 0 && (symbol(sym).info & 0xF) == stt_gnu_ifunc)
            breach("it runs resolvers of its symbols when it is loaded");
    }
}

// A relocation of a kind that writes: the ones a library may have, and what
// the others would make the loader do.
void reader::judge_relocation_kind(std::uint32_t type, std::uint64_t sym) {
    switch (type) {
        case r_64:
        case r_glob_dat:
        case r_jump_slot:
        case r_relative:
            break;
        case r_irelative:
            breach("it runs resolvers of its symbols when it is loaded");
            break;
        case r_dtpmod64:
        case r_dtpoff64:
        case r_tpoff64:
        case r_tlsdesc:
            // An instrumented library reaches the runtime's own thread-local
            // counters.
            if (!(instrumented_build && runtime_reference(sym)))
                breach("it has thread-local storage");
            break;
        case r_copy:
        default:
            refuse("it has a relocation of a kind a library cannot have (" + std::to_string(type) +
                   ")");
    }
}

void reader::relr_table(std::uint64_t vaddr, std::uint64_t size) {
    if (size % 8 != 0) refuse("a relocation table has a wrong size");
    const std::uint64_t at = file_offset(vaddr, size, "a relocation table");
    std::uint64_t where = 0;
    bool started = false;
    for (std::uint64_t k = 0; k < size; k += 8) {
        const auto entry = f_.at<std::uint64_t>(at + k);
        if ((entry & 1) == 0) {
            writable_target(entry);
            where = entry + 8;
            started = true;
            continue;
        }
        if (!started) refuse("a relocation table begins with a bitmap");
        for (unsigned bit = 1; bit < 64; ++bit)
            if ((entry >> bit) & 1) writable_target(where + (bit - 1) * 8);
        where += 63 * 8;
    }
}

}  // namespace binfmt::elf_validation
