// The ELF validator: an x86-64 shared object is refused unless everything the
// dynamic loader follows while it maps and relocates the file lies inside
// the file and agrees, and mcn_main and zqvercn1 are functions in its
// executable code.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "binfmt/byte_view.hpp"
#include "binfmt/elf.hpp"
#include "binfmt/validate.hpp"

namespace binfmt {

namespace {

using namespace elf;
using detail::hex;
using detail::inside;
using detail::refuse;

// Instrumented builds (sanitizers, fuzzing coverage) give the libraries
// module constructors and references to the sanitizer runtime; such a build
// of the validator accepts exactly that much in a file that references the
// runtime. Set by the build.
#if defined(FX_INSTRUMENTED_BUILD)
constexpr bool instrumented_build = true;
#else
constexpr bool instrumented_build = false;
#endif

// The dynamic tags this host knows; the loader's handling of any other is
// not something it can judge.
constexpr std::int64_t known_tags[] = {
    dt_null,         dt_needed,   dt_pltrelsz,    dt_pltgot,        dt_hash,
    dt_strtab,       dt_symtab,   dt_rela,        dt_relasz,        dt_relaent,
    dt_strsz,        dt_syment,   dt_init,        dt_fini,          dt_soname,
    dt_rpath,        dt_symbolic, dt_pltrel,      dt_debug,         dt_textrel,
    dt_jmprel,       dt_bind_now, dt_init_array,  dt_fini_array,    dt_init_arraysz,
    dt_fini_arraysz, dt_runpath,  dt_flags,       dt_preinit_array, dt_preinit_arraysz,
    dt_symtab_shndx, dt_relrsz,   dt_relr,        dt_relrent,       dt_gnu_prelinked,
    dt_checksum,     dt_gnu_hash, dt_tlsdesc_plt, dt_tlsdesc_got,   dt_depaudit,
    dt_audit,        dt_versym,   dt_relacount,   dt_flags_1,       dt_verdef,
    dt_verdefnum,    dt_verneed,  dt_verneednum,  dt_auxiliary,     dt_filter};

constexpr bool known_tag(std::int64_t tag) {
    return std::ranges::find(known_tags, tag) != std::ranges::end(known_tags);
}

// Names the sanitizers' and coverage runtimes give their entry points, and
// the C++ runtime's type-information tables that UBSan's function checks
// refer to.
bool is_runtime_symbol(std::string_view name) {
    for (std::string_view prefix : {"__asan_", "__ubsan_", "__tsan_", "__sanitizer_", "__sancov_",
                                    "__lsan_", "_ZTVN10__cxxabiv1"})
        if (name.substr(0, prefix.size()) == prefix) return true;
    return false;
}

class elf_reader {
public:
    elf_reader(std::span<const std::uint8_t> file, const load_rules& rules, image_reads* reads)
        : f_(file, reads), rules_(rules) {}

    entry_offsets check() {
        read_header();
        read_segments();
        read_sections();
        read_dynamic();
        read_hash_tables();
        read_symbols();
        read_versions();
        read_relocations();
        entry_offsets e{find_entry("mcn_main"), find_entry("zqvercn1")};
        judge_contract();
        return e;
    }

private:
    detail::byte_view f_;
    const load_rules& rules_;
    elf::header h_{};
    std::vector<elf::segment> loads_;
    std::vector<elf::section> sections_;
    std::vector<elf::dyn> dynamic_;
    std::uint64_t strtab_ = 0, strsz_ = 0, symtab_ = 0, nsyms_ = 0;
    std::vector<std::string> contract_;  // what breaks the library contract
    bool runtime_references_ = false;    // symbols of a sanitizer runtime
    bool foreign_imports_ = false;       // any other undefined symbol
    bool initialisers_ = false;

    // What the loader reads or runs, and what this reader compared, in the
    // image: no relocation may write there, or the loader would see other
    // bytes than the ones judged here. Sorted by start before the
    // relocations are read, with the range that reaches furthest in every
    // prefix, so that each relocation is judged in logarithmic time.
    struct loader_range {
        std::uint64_t start, end;
        std::string_view what;  // a text of this file's, which outlives the reader
    };
    std::vector<loader_range> loader_ranges_;
    std::vector<std::size_t> furthest_;

    void breach(std::string what) { contract_.push_back(std::move(what)); }

    void loader_reads(std::uint64_t vaddr, std::uint64_t size, std::string_view what) {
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

    void index_loader_ranges() {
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
    const loader_range* loader_range_at(std::uint64_t vaddr) const {
        const std::uint64_t end = vaddr + 8 < vaddr ? ~std::uint64_t{0} : vaddr + 8;
        const auto after =
            std::ranges::upper_bound(loader_ranges_, end - 1, {}, &loader_range::start);
        const auto k = static_cast<std::size_t>(after - loader_ranges_.begin());
        if (k == 0) return nullptr;
        const loader_range& r = loader_ranges_[furthest_[k - 1]];
        return r.end > vaddr ? &r : nullptr;
    }

    void read_header() {
        if (f_.size() < sizeof(elf::header))
            refuse("not an ELF file: it is shorter than an ELF header");
        h_ = f_.at<elf::header>(0);
        if (h_.ident[0] != 0x7F || h_.ident[1] != 'E' || h_.ident[2] != 'L' || h_.ident[3] != 'F')
            refuse("not an ELF file");
        if (h_.ident[4] != 2 || h_.ident[5] != 1 || h_.ident[6] != 1 || h_.version != 1)
            refuse("not a 64-bit little-endian ELF file of version 1");
        if (h_.machine != 62) refuse("not an x86-64 file");
        if (h_.type != 3) refuse("not a shared object");
        if (h_.ehsize != sizeof(elf::header) || h_.phentsize != sizeof(elf::segment))
            refuse("its ELF header gives wrong record sizes");
        if (h_.phnum == 0 || h_.phnum == 0xFFFF) refuse("it has no program headers");
        if (!f_.has(h_.phoff, std::uint64_t{h_.phnum} * sizeof(elf::segment)))
            refuse("its program headers lie outside the file");
    }

    // The offset in the file of [vaddr, vaddr + size), which must lie in the
    // file-backed part of one loaded segment.
    std::uint64_t file_offset(std::uint64_t vaddr, std::uint64_t size,
                              std::string_view what) const {
        const elf::segment* s = load_from(vaddr);
        if (!s || !inside(vaddr - s->vaddr, size, s->filesz))
            refuse(std::string(what) + " lies outside the file's loaded segments");
        return s->offset + (vaddr - s->vaddr);
    }

    const elf::segment* segment_holding(std::uint64_t vaddr, std::uint64_t size) const {
        const elf::segment* s = load_from(vaddr);
        return s && inside(vaddr - s->vaddr, size, s->memsz) ? s : nullptr;
    }

    // The last loaded segment that starts at or before vaddr: the only one
    // that can hold it, since they are sorted and apart. A file may name
    // tens of thousands, and every table entry is looked up.
    const elf::segment* load_from(std::uint64_t vaddr) const {
        const auto after = std::ranges::upper_bound(loads_, vaddr, {}, &elf::segment::vaddr);
        return after == loads_.begin() ? nullptr : &*std::prev(after);
    }

    void read_segments() {
        std::vector<elf::segment> all;
        for (std::uint16_t i = 0; i < h_.phnum; ++i)
            all.push_back(f_.at<elf::segment>(h_.phoff + std::uint64_t{i} * sizeof(elf::segment)));
        for (const auto& s : all) {
            if (s.type != pt_load) continue;
            if (s.filesz > s.memsz)
                refuse("a loaded segment holds more of the file than of memory");
            if (!f_.has(s.offset, s.filesz)) refuse("a loaded segment lies outside the file");
            if (!detail::is_power_of_two(s.align) ||
                (s.vaddr - s.offset) % std::min<std::uint64_t>(s.align, 4096) != 0)
                refuse("a loaded segment is not aligned");
            if (s.memsz > detail::largest_image || s.vaddr > detail::largest_image)
                refuse("a loaded segment is larger than any library");
            if ((s.flags & pf_w) && (s.flags & pf_x))
                refuse("a loaded segment is both writable and executable");
            if (!loads_.empty() && s.vaddr < loads_.back().vaddr + loads_.back().memsz)
                refuse("its loaded segments overlap or are out of order");
            // The loader maps page by page, and the later segment's
            // permissions win on a page two of them share: code that
            // became writable, or data the relocations then cannot write.
            if (!loads_.empty() && shares_a_page(loads_.back(), s) &&
                loads_.back().flags != s.flags)
                refuse("loaded segments of different permissions share a page");
            loads_.push_back(s);
        }
        if (loads_.empty()) refuse("it has no loaded segment");
        for (const auto& s : loads_) {
            if (s.flags & pf_x) loader_reads(s.vaddr, s.memsz, "its code");
            // The headers, where a segment maps them.
            const std::uint64_t headers = h_.phoff + std::uint64_t{h_.phnum} * sizeof(elf::segment);
            if (s.offset < headers && s.filesz > 0)
                loader_reads(s.vaddr, std::min(headers - s.offset, s.filesz), "its headers");
        }
        int dynamics = 0, phdrs = 0, stacks = 0;
        std::vector<elf::segment> notes;
        for (const auto& s : all) {
            const auto within_load = [&](std::string_view what) {
                if (!f_.has(s.offset, s.filesz))
                    refuse(std::string(what) + " lies outside the file");
                if (s.filesz > 0 && file_offset(s.vaddr, s.filesz, what) != s.offset)
                    refuse(std::string(what) + " does not agree with its loaded segment");
            };
            switch (s.type) {
                case pt_dynamic:
                    ++dynamics;
                    within_load("the dynamic section");
                    if (s.filesz % sizeof(elf::dyn) != 0 || s.filesz == 0 || s.memsz != s.filesz)
                        refuse("the dynamic section has a wrong size");
                    writable_dynamic(s);
                    for (std::uint64_t at = 0; at < s.filesz; at += sizeof(elf::dyn)) {
                        dynamic_.push_back(f_.at<elf::dyn>(s.offset + at));
                        if (dynamic_.back().tag == dt_null) break;
                    }
                    if (dynamic_.back().tag != dt_null) refuse("the dynamic section has no end");
                    loader_reads(s.vaddr, s.memsz, "the dynamic section");
                    break;
                case pt_interp:
                    refuse("it is a program, not a library (it names an interpreter)");
                case pt_note:
                case pt_gnu_property:
                    within_load("a note segment");
                    // The loader parses the notes in memory, as far as the
                    // size in memory says.
                    if (s.memsz != s.filesz)
                        refuse("a note segment is larger in memory than in the file");
                    notes.push_back(s);
                    loader_reads(s.vaddr, s.filesz, "a note");
                    break;
                case pt_phdr:
                    // The loader hands this table out as the object's own
                    // program headers (dl_iterate_phdr), not the one it
                    // mapped by.
                    if (++phdrs > 1 || s.offset != h_.phoff ||
                        s.filesz != std::uint64_t{h_.phnum} * sizeof(elf::segment) ||
                        s.memsz != s.filesz)
                        refuse("its program-header segment does not name its program headers");
                    [[fallthrough]];
                case pt_gnu_eh_frame:
                    within_load("a segment of the loader's tables");
                    loader_reads(s.vaddr, s.filesz, "the loader's tables");
                    break;
                case pt_gnu_relro:
                    if (!segment_holding(s.vaddr, s.memsz))
                        refuse(
                            "the read-only-after-relocation range lies outside the loaded "
                            "segments");
                    break;
                case pt_tls:
                    if (s.filesz > s.memsz || !f_.has(s.offset, s.filesz))
                        refuse("the thread-local segment lies outside the file");
                    breach("it has thread-local storage");
                    break;
                case pt_gnu_stack:
                    // Whatever the rules: the loader makes every stack of
                    // the process executable for it.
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
        check_all_notes(notes);
    }

    static bool shares_a_page(const elf::segment& before, const elf::segment& after) {
        constexpr std::uint64_t page = 4096;
        if (before.memsz == 0 || after.memsz == 0) return false;
        return (before.vaddr + before.memsz - 1) / page == after.vaddr / page;
    }

    // The loader rewrites the dynamic section's addresses in place as it
    // reads them.
    void writable_dynamic(const elf::segment& dynamic) const {
        const elf::segment* holder = segment_holding(dynamic.vaddr, dynamic.memsz);
        if (!holder || !(holder->flags & pf_w) || holder->flags != dynamic.flags)
            refuse("the dynamic section does not lie in a writable segment of its permissions");
    }

    static std::uint64_t note_alignment(const elf::segment& s) { return s.align >= 8 ? 8 : 4; }

    // Each note is parsed once however many headers name it: the note
    // headers name the same notes as one another or none of each other's,
    // and the one property header may name notes that a note header names.
    void check_all_notes(std::vector<elf::segment> notes) {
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

    void check_notes(const elf::segment& s) {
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

    void read_sections() {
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
    static bool is_null_section(const elf::section& s) {
        return s.type == 0 && s.size == 0 && s.name == 0;
    }

    // The value of a tag that may appear once; 0 when absent.
    std::uint64_t once(std::int64_t tag, bool* present = nullptr) const {
        std::uint64_t value = 0;
        int seen = 0;
        for (const auto& d : dynamic_)
            if (d.tag == tag) {
                value = d.value;
                ++seen;
            }
        if (seen > 1)
            refuse("its dynamic section repeats the entry " + hex(static_cast<std::uint64_t>(tag)));
        if (present) *present = seen == 1;
        return value;
    }
    bool has_tag(std::int64_t tag) const {
        bool present = false;
        once(tag, &present);
        return present;
    }

    std::string_view string_at(std::uint64_t offset, std::string_view what) const {
        if (offset >= strsz_) refuse(std::string(what) + " lies outside the string table");
        auto t = f_.text(strtab_ + offset, strtab_ + strsz_);
        if (!t) refuse(std::string(what) + " runs past the string table");
        return *t;
    }

    void read_dynamic() {
        for (const auto& d : dynamic_) {
            if (!known_tag(d.tag))
                refuse("its dynamic section has an entry this host does not know (" +
                       hex(static_cast<std::uint64_t>(d.tag)) + ")");
        }
        bool have_strtab = false, have_symtab = false;
        const std::uint64_t strtab_at = once(dt_strtab, &have_strtab);
        strsz_ = once(dt_strsz);
        const std::uint64_t symtab_at = once(dt_symtab, &have_symtab);
        if (!have_strtab || !have_symtab) refuse("it has no dynamic symbol or string table");
        if (once(dt_syment) != sizeof(elf::symbol)) refuse("its symbol records have a wrong size");
        strtab_ = file_offset(strtab_at, strsz_, "the string table");
        if (strsz_ == 0) refuse("its string table is empty");
        loader_reads(strtab_at, strsz_, "the string table");
        symtab_ = file_offset(symtab_at, sizeof(elf::symbol), "the symbol table");
        for (const auto& d : dynamic_) {
            switch (d.tag) {
                case dt_needed:
                    breach("it needs another library (" +
                           detail::shown_name(string_at(d.value, "a needed library's name")) + ")");
                    break;
                case dt_soname:
                    string_at(d.value, "its name");
                    break;
                case dt_rpath:
                case dt_runpath:
                    string_at(d.value, "its library path");
                    break;
                case dt_auxiliary:
                case dt_filter:
                case dt_audit:
                case dt_depaudit:
                    breach("it names other libraries to load with it");
                    break;
                case dt_textrel:
                    breach("its code is changed when it is loaded (text relocations)");
                    break;
                case dt_flags:
                    if (d.value & df_textrel)
                        breach("its code is changed when it is loaded (text relocations)");
                    break;
                case dt_flags_1:
                    if (d.value & df_1_pie) refuse("it is a program, not a library");
                    break;
                default:
                    break;
            }
        }
        check_code_table(dt_init, 0, "an initialiser");
        check_code_table(dt_init_array, dt_init_arraysz, "initialisers");
        check_code_table(dt_preinit_array, dt_preinit_arraysz, "initialisers");
        check_code_table(dt_fini, 0, "a finaliser");
        check_code_table(dt_fini_array, dt_fini_arraysz, "finalisers");
        bool have_got = false;
        const std::uint64_t got = once(dt_pltgot, &have_got);
        if (have_got && !segment_holding(got, 24))
            refuse("its global offset table lies outside the loaded segments");
    }

    // An initialiser or finaliser: a function (size 0) or an array of them.
    void check_code_table(std::int64_t tag, std::int64_t size_tag, std::string_view what) {
        bool present = false;
        const std::uint64_t at = once(tag, &present);
        const std::uint64_t size = size_tag ? once(size_tag) : 0;
        if (!present) return;
        if (size_tag) {
            // An array counts whatever its size says: the size may be
            // missing, or be changed by a relocation after this reading.
            if (size % 8 != 0 || !segment_holding(at, std::max<std::uint64_t>(size, 8)))
                refuse("its table of " + std::string(what) + " lies outside the loaded segments");
        } else {
            const elf::segment* s = segment_holding(at, 1);
            if (!s || !(s->flags & pf_x))
                refuse("its " + std::string(what) + " is not in its code");
        }
        initialisers_ = true;
        breach("it runs " + std::string(what) +
               (tag == dt_fini || tag == dt_fini_array ? " when it is unloaded"
                                                       : " when it is loaded"));
    }

    void read_hash_tables() {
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

    std::uint64_t read_sysv_hash(std::uint64_t vaddr) {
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

    std::uint64_t read_gnu_hash(std::uint64_t vaddr) {
        const std::uint64_t at =
            file_offset(vaddr, sizeof(elf::gnu_hash_header), "the GNU hash table");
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

    elf::symbol symbol(std::uint64_t i) const {
        return f_.at<elf::symbol>(symtab_ + i * sizeof(elf::symbol));
    }

    void read_symbols() {
        for (std::uint64_t i = 0; i < nsyms_; ++i) {
            const elf::symbol s = symbol(i);
            const std::string_view name = string_at(s.name, "a symbol's name");
            if (i == 0) continue;
            const std::uint8_t type = s.info & 0xF;
            if (s.shndx == shn_undef) {
                if (is_runtime_symbol(name))
                    runtime_references_ = true;
                else
                    foreign_imports_ = true;
                if (!is_runtime_symbol(name) || !instrumented_build)
                    breach("it imports a symbol (" + detail::shown_name(name) + ")");
                continue;
            }
            if (type == stt_gnu_ifunc) breach("it runs resolvers of its symbols when it is loaded");
            const std::uint8_t bind = s.info >> 4;
            if ((bind == stb_global || bind == stb_weak) && (s.other & 3) == 0 &&
                name != "mcn_main" && name != "zqvercn1" &&
                !(instrumented_build && is_runtime_symbol(name)))
                breach("it exports a symbol other than its entry points (" +
                       detail::shown_name(name) +
                       "), which the loader may bind to another library's of that name");
            if (type == stt_tls) breach("it has thread-local storage");
            if (s.shndx < shn_loreserve && !sections_.empty() && s.shndx >= sections_.size())
                refuse("a symbol names a section that does not exist");
        }
    }

    void read_versions() {
        std::uint64_t highest = 1;  // 0 and 1: local and global
        bool present = false;
        const std::uint64_t verdef = once(dt_verdef, &present);
        // Every record read is one more of the file's bytes: records that
        // name the same ones again would cost more than the file is long.
        std::uint64_t budget = f_.size() / sizeof(elf::verdaux);
        auto spend = [&](std::string_view what) {
            if (budget-- == 0) refuse("its " + std::string(what) + " go round in circles");
        };
        if (present) {
            const std::uint64_t n = once(dt_verdefnum);
            std::uint64_t at = verdef;
            for (std::uint64_t k = 0; k < n; ++k) {
                spend("version definitions");
                const auto d = f_.at<elf::verdef>(
                    file_offset(at, sizeof(elf::verdef), "a version definition"));
                loader_reads(at, sizeof(elf::verdef), "a version definition");
                if (d.version != 1) refuse("a version definition has an unknown format");
                highest = std::max<std::uint64_t>(highest, d.ndx & 0x7FFF);
                std::uint64_t aux = at + d.aux;
                for (std::uint16_t c = 0; c < d.cnt; ++c) {
                    spend("version definitions");
                    const auto a = f_.at<elf::verdaux>(
                        file_offset(aux, sizeof(elf::verdaux), "a version name"));
                    loader_reads(aux, sizeof(elf::verdaux), "a version name");
                    string_at(a.name, "a version name");
                    aux += a.next;
                }
                if ((d.next == 0) != (k + 1 == n))
                    refuse("the version definitions do not agree with their count");
                at += d.next;
            }
        }
        const std::uint64_t verneed = once(dt_verneed, &present);
        if (present) {
            breach("it needs versions of other libraries");
            const std::uint64_t n = once(dt_verneednum);
            std::uint64_t at = verneed;
            for (std::uint64_t k = 0; k < n; ++k) {
                spend("version needs");
                const auto d =
                    f_.at<elf::verneed>(file_offset(at, sizeof(elf::verneed), "a version need"));
                loader_reads(at, sizeof(elf::verneed), "a version need");
                if (d.version != 1) refuse("a version need has an unknown format");
                string_at(d.file, "a needed library's name");
                std::uint64_t aux = at + d.aux;
                for (std::uint16_t c = 0; c < d.cnt; ++c) {
                    spend("version needs");
                    const auto a = f_.at<elf::vernaux>(
                        file_offset(aux, sizeof(elf::vernaux), "a needed version"));
                    loader_reads(aux, sizeof(elf::vernaux), "a needed version");
                    string_at(a.name, "a needed version's name");
                    highest = std::max<std::uint64_t>(highest, a.other & 0x7FFF);
                    aux += a.next;
                }
                if ((d.next == 0) != (k + 1 == n))
                    refuse("the version needs do not agree with their count");
                at += d.next;
            }
        }
        const std::uint64_t versym = once(dt_versym, &present);
        if (!present) return;
        const std::uint64_t v = file_offset(versym, nsyms_ * 2, "the symbol versions");
        loader_reads(versym, nsyms_ * 2, "the symbol versions");
        for (std::uint64_t i = 0; i < nsyms_; ++i)
            if ((f_.at<std::uint16_t>(v + 2 * i) & 0x7FFF) > highest)
                refuse("a symbol has a version that is not defined");
    }

    void read_relocations() {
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
            if (once(dt_pltrel) != dt_rela)
                refuse("its procedure relocations are of an unknown kind");
            relocation_table(jmprel, once(dt_pltrelsz));
        }
        const std::uint64_t relr = once(dt_relr, &present);
        if (present) {
            if (once(dt_relrent) != 8) refuse("its relative relocations have a wrong size");
            relr_table(relr, once(dt_relrsz));
        }
    }

    bool runtime_reference(std::uint64_t sym) const {
        const elf::symbol s = symbol(sym);
        return sym != 0 && s.shndx == shn_undef &&
               is_runtime_symbol(string_at(s.name, "a symbol's name"));
    }

    void writable_target(std::uint64_t vaddr) const {
        const elf::segment* s = segment_holding(vaddr, 8);
        if (!s || !(s->flags & pf_w)) refuse("a relocation writes outside the writable segments");
        if (const loader_range* r = loader_range_at(vaddr))
            refuse("a relocation writes into " + std::string(r->what) +
                   ", which the loader reads as it loads the file");
    }

    // The first `relative` records are the ones the loader applies as
    // relative without looking at their kind (it asserts that they are,
    // and ends the process otherwise).
    void relocation_table(std::uint64_t vaddr, std::uint64_t size, std::uint64_t relative = 0) {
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
            switch (type) {
                case r_none:
                    continue;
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
                    // An instrumented library reaches the runtime's own
                    // thread-local counters.
                    if (!(instrumented_build && runtime_reference(sym)))
                        breach("it has thread-local storage");
                    break;
                case r_copy:
                default:
                    refuse("it has a relocation of a kind a library cannot have (" +
                           std::to_string(type) + ")");
            }
            writable_target(r.offset);
            if (sym != 0 && (symbol(sym).info & 0xF) == stt_gnu_ifunc)
                breach("it runs resolvers of its symbols when it is loaded");
        }
    }

    void relr_table(std::uint64_t vaddr, std::uint64_t size) {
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

    // mcn_main or zqvercn1: one defined, visible function symbol whose code
    // lies in an executable segment and, if the file has sections, in an
    // executable section.
    std::uint64_t find_entry(std::string_view wanted) const {
        const elf::symbol* found = nullptr;
        elf::symbol s{};
        elf::symbol keep{};
        for (std::uint64_t i = 1; i < nsyms_; ++i) {
            s = symbol(i);
            if (s.shndx == shn_undef || string_at(s.name, "a symbol's name") != wanted) continue;
            if (found) refuse("it defines " + std::string(wanted) + " twice");
            keep = s;
            found = &keep;
        }
        const std::string not_library = "is not a function library: ";
        if (!found) refuse(not_library + "it exports no " + std::string(wanted));
        const std::uint8_t bind = found->info >> 4;
        const std::uint8_t visibility = found->other & 3;
        if ((bind != stb_global && bind != stb_weak) || (visibility != 0 && visibility != 3))
            refuse(not_library + "it exports no " + std::string(wanted));
        if ((found->info & 0xF) != stt_func)
            refuse(not_library + "its " + std::string(wanted) + " is not a function");
        const std::uint64_t size = std::max<std::uint64_t>(found->size, 1);
        const bool in_code = std::any_of(loads_.begin(), loads_.end(), [&](const elf::segment& g) {
            return (g.flags & pf_x) && found->value >= g.vaddr &&
                   inside(found->value - g.vaddr, size, g.filesz);
        });
        if (found->shndx >= shn_loreserve || !in_code)
            refuse(not_library + "its " + std::string(wanted) + " does not lie in its code");
        if (!sections_.empty()) {
            const elf::section& sec = sections_[found->shndx];
            if ((sec.flags & (shf_alloc | shf_execinstr)) != (shf_alloc | shf_execinstr) ||
                sec.type == sht_nobits || found->value < sec.addr ||
                !inside(found->value - sec.addr, size, sec.size))
                refuse(not_library + "its " + std::string(wanted) + " does not lie in its code");
        }
        return found->value;
    }

    void judge_contract() {
        if (rules_.allow_foreign) return;
        // An instrumented build's own libraries: the runtime's constructors
        // and references, nothing else.
        if (instrumented_build && runtime_references_ && !foreign_imports_) {
            std::erase_if(contract_, [](const std::string& c) {
                return c.starts_with("it runs initialisers") || c.starts_with("it runs finalisers");
            });
        }
        if (!contract_.empty()) refuse("it breaks the library contract: " + contract_.front());
    }
};

}  // namespace

entry_offsets validate_elf_image_noting(std::span<const std::uint8_t> file, const load_rules& rules,
                                        image_reads* reads) {
    return elf_reader(file, rules, reads).check();
}

entry_offsets validate_elf_image(std::span<const std::uint8_t> file, const load_rules& rules) {
    return validate_elf_image_noting(file, rules, nullptr);
}

}  // namespace binfmt
