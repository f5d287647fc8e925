// The ELF validator's hash tables: the older one and the GNU one, each walked
// whole in one pass, and the symbol count they agree on.

#include <algorithm>
#include <vector>

#include "binfmt/validate_elf.hpp"

namespace binfmt::elf_validation {

void reader::read_hash_tables() {
    bool have_sysv = false, have_gnu = false;
    const std::uint64_t sysv = once(dt_hash, &have_sysv);
    const std::uint64_t gnu = once(dt_gnu_hash, &have_gnu);
    if (!have_sysv && !have_gnu) refuse("it has no symbol hash table");
    std::uint64_t count = 0;
    if (have_sysv) count = read_sysv_hash(sysv);
    if (have_gnu) {
        const std::uint64_t gnu_count = read_gnu_hash(gnu);
        if (have_sysv && gnu_count > count) refuse("its two hash tables do not agree");
        if (!have_sysv) count = gnu_count;
    }
    if (count == 0) count = 1;
    nsyms_ = count;
    if (nsyms_ > 1000000) refuse("its symbol table is larger than any library's");
    file_offset(once(dt_symtab), nsyms_ * sizeof(elf::symbol), "the symbol table");
    loader_reads(once(dt_symtab), nsyms_ * sizeof(elf::symbol), "the symbol table");
}

std::uint64_t reader::read_sysv_hash(std::uint64_t vaddr) {
    const std::uint64_t at =
        file_offset(vaddr, sizeof(elf::sysv_hash_header), "the symbol hash table");
    const auto [nbucket, nchain] = f_.at<elf::sysv_hash_header>(at);
    if (nbucket == 0) refuse("the symbol hash table has no buckets");
    const std::uint64_t size =
        sizeof(elf::sysv_hash_header) + 4 * (std::uint64_t{nbucket} + nchain);
    file_offset(vaddr, size, "the symbol hash table");
    loader_reads(vaddr, size, "the symbol hash table");
    // Every symbol sits in one chain, and every chain ends: a lookup
    // that loops would hang the loader.
    std::vector<bool> seen(nchain, false);
    for (std::uint32_t b = 0; b < nbucket; ++b) {
        std::uint32_t i =
            f_.at<std::uint32_t>(at + sizeof(elf::sysv_hash_header) + 4 * std::uint64_t{b});
        while (i != 0) {
            if (i >= nchain || seen[i]) refuse("the symbol hash table has a broken chain");
            seen[i] = true;
            i = f_.at<std::uint32_t>(at + sizeof(elf::sysv_hash_header) +
                                     4 * (std::uint64_t{nbucket} + i));
        }
    }
    return nchain;
}

std::uint64_t reader::read_gnu_hash(std::uint64_t vaddr) {
    const std::uint64_t at = file_offset(vaddr, sizeof(elf::gnu_hash_header), "the GNU hash table");
    const auto [nbuckets, symoffset, bloom_size, bloom_shift] = f_.at<elf::gnu_hash_header>(at);
    if (nbuckets == 0 || !detail::is_power_of_two(bloom_size) || bloom_shift >= 64 ||
        symoffset == 0)
        refuse("the GNU hash table has a wrong shape");
    const std::uint64_t buckets = sizeof(elf::gnu_hash_header) + 8 * std::uint64_t{bloom_size};
    const std::uint64_t chains = buckets + 4 * std::uint64_t{nbuckets};
    file_offset(vaddr, chains, "the GNU hash table");
    std::uint64_t count = symoffset;
    // Each symbol belongs to one bucket's chain: buckets that share a
    // chain would cost the walk buckets times chain length, and no
    // linker writes them.
    constexpr std::uint64_t most_symbols = 1000000;
    std::vector<bool> walked;
    for (std::uint32_t b = 0; b < nbuckets; ++b) {
        std::uint64_t i = f_.at<std::uint32_t>(at + buckets + 4 * std::uint64_t{b});
        if (i == 0) continue;
        if (i < symoffset) refuse("the GNU hash table has a broken bucket");
        for (;;) {
            if (i > most_symbols) refuse("the GNU hash table has a broken chain");
            if (walked.size() <= i) walked.resize(std::min(2 * i + 1, most_symbols + 1));
            if (walked[i]) refuse("the GNU hash table has buckets that share a chain");
            walked[i] = true;
            const std::uint64_t link = chains + 4 * (i - symoffset);
            const std::uint64_t link_at = file_offset(vaddr + link, 4, "a GNU hash chain");
            count = std::max(count, i + 1);
            if (f_.at<std::uint32_t>(link_at) & 1) break;
            ++i;
        }
    }
    loader_reads(vaddr, chains + 4 * (count - symoffset), "the GNU hash table");
    return count;
}

}  // namespace binfmt::elf_validation
