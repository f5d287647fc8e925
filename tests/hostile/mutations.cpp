#include "tests/hostile/mutations.hpp"

#include "tests/hostile/flaws.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace fxtest {

namespace {

// Far past any image.
constexpr std::uint32_t far_away = 0x7FFFFFF0u;

template <class T>
T get(const bytes& b, std::uint64_t at) {
    if (at > b.size() || sizeof(T) > b.size() - at)
        throw std::runtime_error("a read past the file");
    T v{};
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

template <class T>
void put(bytes& b, std::uint64_t at, T v) {
    if (at > b.size() || sizeof(T) > b.size() - at)
        throw std::runtime_error("a write past the file");
    std::memcpy(b.data() + at, &v, sizeof v);
}

// A well-formed DLL, as the linker made it: the places the flaws change.
struct pe_layout {
    std::uint64_t opt = 0;       // the optional header
    std::uint64_t sections = 0;  // the section table
    std::uint16_t section_count = 0;
    std::uint32_t size_of_image = 0;

    explicit pe_layout(const bytes& b) {
        const auto nt = get<std::uint32_t>(b, 0x3C);
        section_count = get<std::uint16_t>(b, nt + 6);
        opt = nt + 24;
        sections = opt + get<std::uint16_t>(b, nt + 20);
        size_of_image = get<std::uint32_t>(b, opt + 56);
    }
    std::uint64_t directory(int i) const { return opt + 112 + 8 * static_cast<std::uint64_t>(i); }
    std::uint64_t offset_of(const bytes& b, std::uint32_t rva) const {
        for (std::uint16_t i = 0; i < section_count; ++i) {
            const std::uint64_t s = sections + 40 * std::uint64_t{i};
            const auto va = get<std::uint32_t>(b, s + 12);
            const auto raw = get<std::uint32_t>(b, s + 16);
            if (rva >= va && rva - va < raw) return get<std::uint32_t>(b, s + 20) + (rva - va);
        }
        throw std::runtime_error("an address outside the sections");
    }
    std::uint64_t export_directory(const bytes& b) const {
        return offset_of(b, get<std::uint32_t>(b, directory(0)));
    }
    // The file offset of the first import descriptor. A DLL that imports
    // nothing may have no import table at all (lld writes none); it gets an
    // empty one in the zeros after the section table, which the headers map
    // at the same offset, so that a flaw has a descriptor to change.
    std::uint64_t import_descriptor(bytes& b) const {
        if (const auto rva = get<std::uint32_t>(b, directory(1)); rva != 0) return offset_of(b, rva);
        const std::uint64_t at = (sections + 40 * std::uint64_t{section_count} + 7) / 8 * 8;
        for (std::uint64_t i = at; i < at + 40; ++i)
            if (get<std::uint8_t>(b, i) != 0) throw std::runtime_error("no room for an import table");
        put(b, directory(1), static_cast<std::uint32_t>(at));
        put(b, directory(1) + 4, std::uint32_t{40});
        return at;
    }
};

void pe_flaw(bytes& b, std::string_view flaw) {
    const pe_layout pe(b);
    const std::uint64_t ex = pe.export_directory(b);
    const auto import_rva = get<std::uint32_t>(b, pe.directory(1));
    if (flaw == "export-dir-out") return put(b, pe.directory(0), far_away);
    if (flaw == "export-dir-end") return put(b, pe.directory(0), pe.size_of_image);
    if (flaw == "functions-out") return put(b, ex + 28, far_away);
    if (flaw == "names-out") return put(b, ex + 32, far_away);
    if (flaw == "ordinals-out") return put(b, ex + 36, far_away);
    if (flaw == "first-name-out")
        return put(b, pe.offset_of(b, get<std::uint32_t>(b, ex + 32)), far_away);
    if (flaw == "names-huge") return put(b, ex + 24, std::uint32_t{0x7FFFFFFF});
    if (flaw == "functions-huge") return put(b, ex + 20, std::uint32_t{0x7FFFFFFF});
    if (flaw == "entry-outside")
        return put(b, pe.offset_of(b, get<std::uint32_t>(b, ex + 28)), pe.size_of_image + 0x1000);
    if (flaw == "entry-in-data")  // mcn_main's slot names the import table, or else the exports, in data
        return put(b, pe.offset_of(b, get<std::uint32_t>(b, ex + 28)),
                   import_rva ? import_rva : get<std::uint32_t>(b, pe.directory(0)));
    if (flaw == "import-dir-out") return put(b, pe.directory(1), far_away);
    if (flaw == "import-name-out") {
        // One import descriptor in the place of the terminator: a DLL name
        // far outside, an address table at the export directory.
        const std::uint64_t d = pe.import_descriptor(b);
        put(b, d + 12, far_away);
        return put(b, d + 16, get<std::uint32_t>(b, pe.directory(0)));
    }
    if (flaw == "import-thunk-out") {
        const std::uint64_t d = pe.import_descriptor(b);
        put(b, d + 12, get<std::uint32_t>(b, ex + 12));  // the export table's own name
        return put(b, d + 16, far_away);
    }
    if (flaw == "entry-point-code") {
        // The DLL entry returns 0, no longer the trivial entry.
        const std::uint64_t e = pe.offset_of(b, get<std::uint32_t>(b, pe.opt + 16));
        return put(b, e + 1, std::uint8_t{0});
    }
    if (flaw == "entry-point-outside") return put(b, pe.opt + 16, pe.size_of_image + 0x10);
    if (flaw == "reloc-into-entry" || flaw == "reloc-into-exports" || flaw == "reloc-highlow") {
        // The first base relocation moved onto the entry stub (where, with
        // the image moved, it would turn "mov eax, 1; ret" into other code),
        // onto the export directory, or made a 32-bit one.
        const std::uint64_t block = pe.offset_of(b, get<std::uint32_t>(b, pe.directory(5)));
        const auto entry = get<std::uint16_t>(b, block + 8);
        if (flaw == "reloc-highlow")
            return put(b, block + 8, static_cast<std::uint16_t>((entry & 0x0FFF) | 0x3000));
        const std::uint32_t target = flaw == "reloc-into-entry"
                                         ? get<std::uint32_t>(b, pe.opt + 16)
                                         : get<std::uint32_t>(b, pe.directory(0)) + 8;
        put(b, block, target & ~0xFFFu);
        return put(b, block + 8, static_cast<std::uint16_t>(0xA000 | (target & 0xFFF)));
    }
    if (flaw == "image-size-huge") return put(b, pe.opt + 56, std::uint32_t{0xFFFFF000});
    if (flaw == "sections-huge") return put(b, pe.opt - 24 + 6, std::uint16_t{0xFFFF});
    throw std::runtime_error("no such flaw: " + std::string(flaw));
}

// A well-formed shared object: its program headers and dynamic entries.
struct elf_layout {
    std::uint64_t phoff = 0;
    std::uint16_t phnum = 0;

    explicit elf_layout(const bytes& b) {
        phoff = get<std::uint64_t>(b, 32);
        phnum = get<std::uint16_t>(b, 56);
    }
    std::uint64_t segment(const bytes& b, std::uint32_t type) const {
        for (std::uint16_t i = 0; i < phnum; ++i) {
            const std::uint64_t p = phoff + 56 * std::uint64_t{i};
            if (get<std::uint32_t>(b, p) == type) return p;
        }
        throw std::runtime_error("no such segment");
    }
    std::uint64_t offset_of(const bytes& b, std::uint64_t vaddr) const {
        for (std::uint16_t i = 0; i < phnum; ++i) {
            const std::uint64_t p = phoff + 56 * std::uint64_t{i};
            if (get<std::uint32_t>(b, p) != 1) continue;
            const auto va = get<std::uint64_t>(b, p + 16);
            if (vaddr >= va && vaddr - va < get<std::uint64_t>(b, p + 32))
                return get<std::uint64_t>(b, p + 8) + (vaddr - va);
        }
        throw std::runtime_error("an address outside the segments");
    }
    // The file offset of the dynamic entry with tag.
    std::uint64_t dynamic(const bytes& b, std::int64_t tag) const {
        const std::uint64_t d = get<std::uint64_t>(b, segment(b, 2) + 8);
        for (std::uint64_t at = d;; at += 16) {
            const auto t = get<std::int64_t>(b, at);
            if (t == tag) return at;
            if (t == 0) throw std::runtime_error("no such dynamic entry");
        }
    }
};

void elf_flaw(bytes& b, std::string_view flaw) {
    const elf_layout elf(b);
    if (flaw == "phoff-out") return put(b, 32, static_cast<std::uint64_t>(b.size()));
    if (flaw == "phnum-huge") return put(b, 56, std::uint16_t{0xFFFE});
    if (flaw == "shoff-out") return put(b, 40, static_cast<std::uint64_t>(b.size()));
    if (flaw == "dynamic-out") {
        const std::uint64_t p = elf.segment(b, 2);
        put(b, p + 8, std::uint64_t{far_away});
        return put(b, p + 16, std::uint64_t{far_away});
    }
    if (flaw == "segment-past-end") {
        const std::uint64_t p = elf.segment(b, 1);
        return put(b, p + 32, get<std::uint64_t>(b, p + 32) + b.size());
    }
    if (flaw == "strtab-out") return put(b, elf.dynamic(b, 5) + 8, std::uint64_t{far_away});
    if (flaw == "symtab-out") return put(b, elf.dynamic(b, 6) + 8, std::uint64_t{far_away});
    if (flaw == "strsz-huge") return put(b, elf.dynamic(b, 10) + 8, std::uint64_t{far_away});
    if (flaw == "reloc-out") {
        const std::uint64_t r = elf.offset_of(b, get<std::uint64_t>(b, elf.dynamic(b, 7) + 8));
        return put(b, r, std::uint64_t{far_away});
    }
    if (flaw == "relasz-huge")
        return put(b, elf.dynamic(b, 8) + 8, std::uint64_t{far_away} / 24 * 24);
    if (flaw == "gnu-hash-no-buckets") {
        const std::uint64_t h =
            elf.offset_of(b, get<std::uint64_t>(b, elf.dynamic(b, 0x6ffffef5) + 8));
        return put(b, h, std::uint32_t{0});
    }
    if (flaw == "gnu-hash-huge-bloom") {
        const std::uint64_t h =
            elf.offset_of(b, get<std::uint64_t>(b, elf.dynamic(b, 0x6ffffef5) + 8));
        return put(b, h + 8, std::uint32_t{0x40000000});
    }
    if (flaw == "sysv-hash-loop") {
        // Each symbol's chain leads back to itself: a lookup that misses
        // would go round for ever.
        const std::uint64_t h = elf.offset_of(b, get<std::uint64_t>(b, elf.dynamic(b, 4) + 8));
        const auto nbucket = get<std::uint32_t>(b, h);
        const auto nchain = get<std::uint32_t>(b, h + 4);
        for (std::uint32_t i = 1; i < nchain; ++i)
            put(b, h + 8 + 4 * (std::uint64_t{nbucket} + i), i);
        return;
    }
    if (flaw == "initialiser") {
        // DT_SONAME turned into DT_INIT at the code segment's start.
        const std::uint64_t code = elf.segment(b, 1) + 56;  // the second PT_LOAD: R E
        put(b, elf.dynamic(b, 14), std::int64_t{12});
        return put(b, elf.dynamic(b, 12) + 8, get<std::uint64_t>(b, code + 16));
    }
    if (flaw == "init-array-empty" || flaw == "init-array-unsized") {
        // DT_SONAME turned into DT_INIT_ARRAY at the first relocated word
        // (a writable place), with a size of 0 in the place of DT_RELACOUNT,
        // or no size at all: a relocation, or the loader's default, can
        // still make the array run.
        const auto first = get<std::uint64_t>(
            b, elf.offset_of(b, get<std::uint64_t>(b, elf.dynamic(b, 7) + 8)));
        put(b, elf.dynamic(b, 14), std::int64_t{25});
        put(b, elf.dynamic(b, 25) + 8, first);
        if (flaw == "init-array-unsized") return;
        const std::uint64_t count = elf.dynamic(b, 0x6ffffff9);
        put(b, count, std::int64_t{27});
        return put(b, count + 8, std::uint64_t{0});
    }
    if (flaw == "reloc-into-dynamic") {
        // The first relocation writes into the value of the dynamic
        // section's first entry.
        const std::uint64_t dynamic = get<std::uint64_t>(b, elf.segment(b, 2) + 16);
        const std::uint64_t r = elf.offset_of(b, get<std::uint64_t>(b, elf.dynamic(b, 7) + 8));
        return put(b, r, dynamic + 8);
    }
    if (flaw == "gnu-hash-shared-chain") {
        // Every bucket names the first bucket's chain.
        const std::uint64_t h =
            elf.offset_of(b, get<std::uint64_t>(b, elf.dynamic(b, 0x6ffffef5) + 8));
        const auto nbuckets = get<std::uint32_t>(b, h);
        const auto bloom = get<std::uint32_t>(b, h + 8);
        const std::uint64_t buckets = h + 16 + 8 * std::uint64_t{bloom};
        std::uint32_t first = 0;
        for (std::uint32_t k = 0; k < nbuckets && first == 0; ++k)
            first = get<std::uint32_t>(b, buckets + 4 * std::uint64_t{k});
        if (nbuckets < 2) {
            // One bucket: the header claims two, the second the first's chain.
            put(b, h, std::uint32_t{2});
            return put(b, buckets + 4, first);
        }
        for (std::uint32_t k = 0; k < nbuckets; ++k) put(b, buckets + 4 * std::uint64_t{k}, first);
        return;
    }
    if (flaw == "needed") {
        // DT_SONAME turned into DT_NEEDED: the object now needs itself.
        return put(b, elf.dynamic(b, 14), std::int64_t{1});
    }
    throw std::runtime_error("no such flaw: " + std::string(flaw));
}

}  // namespace

namespace {

std::vector<std::string> flaws_of(flaw_list::format format) {
    std::vector<std::string> names;
    for (const auto& f : flaw_list::all)
        if (f.of == format) names.emplace_back(f.name);
    return names;
}

}  // namespace

const std::vector<std::string>& pe_flaws() {
    static const std::vector<std::string> all = flaws_of(flaw_list::pe);
    return all;
}

const std::vector<std::string>& elf_flaws() {
    static const std::vector<std::string> all = flaws_of(flaw_list::elf);
    return all;
}

bytes with_flaw(const bytes& file, std::string_view flaw) {
    bytes b = file;
    if (flaw.starts_with("truncate:")) {
        const auto n = std::stoull(std::string(flaw.substr(9)));
        if (n < b.size()) b.resize(static_cast<std::size_t>(n));
        return b;
    }
    const bool pe = b.size() >= 2 && b[0] == 'M' && b[1] == 'Z';
    if (pe)
        pe_flaw(b, flaw);
    else
        elf_flaw(b, flaw);
    return b;
}

}  // namespace fxtest
