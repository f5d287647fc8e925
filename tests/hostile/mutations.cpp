#include "tests/hostile/mutations.hpp"

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "binfmt/address_map.hpp"
#include "binfmt/byte_view.hpp"
#include "binfmt/elf.hpp"
#include "binfmt/pe.hpp"
#include "tests/hostile/flaws.hpp"

namespace fxtest {

namespace {

// Far past any image.
constexpr std::uint32_t far_away = 0x7FFFFFF0u;

template <class T>
T get(const bytes& b, std::uint64_t at) {
    return binfmt::byte_view(b).at<T>(at);
}

template <class T>
void put(bytes& b, std::uint64_t at, T v) {
    if (!binfmt::inside(at, sizeof(T), b.size())) throw std::runtime_error("a write past the file");
    std::memcpy(b.data() + at, &v, sizeof v);
}

// The last write of a flaw: the copy has it.
template <class T>
bool write_flaw(bytes& b, std::uint64_t at, T v) {
    put(b, at, v);
    return true;
}

namespace pe = binfmt::pe;
namespace elf = binfmt::elf;

// A well-formed DLL, as the linker made it: the places the flaws change.
struct pe_layout {
    std::uint64_t nt = 0;        // the NT headers
    std::uint64_t opt = 0;       // the optional header
    std::uint64_t sections = 0;  // the section table
    std::uint16_t section_count = 0;
    std::uint32_t size_of_image = 0;
    binfmt::pe_sections map;
    std::uint64_t ex = 0;           // the export directory
    std::uint64_t functions = 0;    // its field that places the address table
    std::uint64_t names = 0;        // and the name table
    std::uint64_t entry_point = 0;  // the optional header's field

    explicit pe_layout(const bytes& b) : map(binfmt::pe_sections::of(binfmt::byte_view(b))) {
        nt = get<std::uint32_t>(b, offsetof(pe::dos_header, new_header));
        const auto file = get<pe::file_header>(b, nt + offsetof(pe::nt_headers, file));
        section_count = file.number_of_sections;
        opt = nt + offsetof(pe::nt_headers, optional);
        sections = opt + file.size_of_optional_header;
        size_of_image = get<pe::optional_header>(b, opt).size_of_image;
        ex = offset_of(get<std::uint32_t>(b, directory(pe::dir_export)));
        functions = ex + offsetof(pe::export_directory, address_of_functions);
        names = ex + offsetof(pe::export_directory, address_of_names);
        entry_point = opt + offsetof(pe::optional_header, address_of_entry_point);
    }
    std::uint64_t directory(int i) const {
        return opt + sizeof(pe::optional_header) +
               sizeof(pe::data_directory) * static_cast<std::uint64_t>(i);
    }
    std::uint64_t offset_of(std::uint32_t rva) const {
        if (const auto at = map.file_offset(rva)) return *at;
        throw std::runtime_error("an address outside the sections");
    }
    // The file offset of the first import descriptor. A DLL that imports
    // nothing may have no import table at all (lld writes none); it gets an
    // empty one in the zeros after the section table, which the headers map
    // at the same offset, so that a flaw has a descriptor to change.
    std::uint64_t import_descriptor(bytes& b) const {
        if (const auto rva = get<std::uint32_t>(b, directory(pe::dir_import)); rva != 0)
            return offset_of(rva);
        const std::uint64_t at =
            (sections + sizeof(pe::section_header) * std::uint64_t{section_count} + 7) / 8 * 8;
        const std::uint64_t room = 2 * sizeof(pe::import_descriptor);
        for (std::uint64_t i = at; i < at + room; ++i)
            if (get<std::uint8_t>(b, i) != 0)
                throw std::runtime_error("no room for an import table");
        put(b, directory(pe::dir_import) + offsetof(pe::data_directory, rva),
            static_cast<std::uint32_t>(at));
        put(b, directory(pe::dir_import) + offsetof(pe::data_directory, size),
            static_cast<std::uint32_t>(room));
        return at;
    }
};

// Each job below gives the copy its flaw and says true, or says false for a
// flaw of another job.
using pe_job = bool (*)(bytes& b, const pe_layout& image, std::string_view flaw);

// The export directory and its tables moved out, counts that do not fit, an
// entry point's slot that leads out of the code.
bool export_flaw(bytes& b, const pe_layout& image, std::string_view flaw) {
    const std::uint64_t exports = image.directory(pe::dir_export);
    const auto import_rva = get<std::uint32_t>(b, image.directory(pe::dir_import));
    const auto first_function = [&] {
        return image.offset_of(get<std::uint32_t>(b, image.functions));
    };
    if (flaw == "export-dir-out") return write_flaw(b, exports, far_away);
    if (flaw == "export-dir-end") return write_flaw(b, exports, image.size_of_image);
    if (flaw == "functions-out") return write_flaw(b, image.functions, far_away);
    if (flaw == "names-out") return write_flaw(b, image.names, far_away);
    if (flaw == "ordinals-out")
        return write_flaw(b, image.ex + offsetof(pe::export_directory, address_of_name_ordinals),
                          far_away);
    if (flaw == "first-name-out")
        return write_flaw(b, image.offset_of(get<std::uint32_t>(b, image.names)), far_away);
    if (flaw == "names-huge")
        return write_flaw(b, image.ex + offsetof(pe::export_directory, number_of_names),
                          std::uint32_t{0x7FFFFFFF});
    if (flaw == "functions-huge")
        return write_flaw(b, image.ex + offsetof(pe::export_directory, number_of_functions),
                          std::uint32_t{0x7FFFFFFF});
    if (flaw == "entry-outside")
        return write_flaw(b, first_function(), image.size_of_image + 0x1000);
    if (flaw == "entry-in-data")  // mcn_main's slot names the import table, or else the exports
        return write_flaw(b, first_function(),
                          import_rva ? import_rva : get<std::uint32_t>(b, exports));
    return false;
}

// One import descriptor in the place of the terminator, with a DLL name or
// an address table far outside.
bool import_flaw(bytes& b, const pe_layout& image, std::string_view flaw) {
    if (flaw == "import-dir-out") return write_flaw(b, image.directory(pe::dir_import), far_away);
    if (flaw == "import-name-out") {
        // An address table at the export directory.
        const std::uint64_t d = image.import_descriptor(b);
        put(b, d + offsetof(pe::import_descriptor, name), far_away);
        put(b, d + offsetof(pe::import_descriptor, first_thunk),
            get<std::uint32_t>(b, image.directory(pe::dir_export)));
        return true;
    }
    if (flaw == "import-thunk-out") {
        const std::uint64_t d = image.import_descriptor(b);
        put(b, d + offsetof(pe::import_descriptor, name),  // the export table's own name
            get<std::uint32_t>(b, image.ex + offsetof(pe::export_directory, name)));
        put(b, d + offsetof(pe::import_descriptor, first_thunk), far_away);
        return true;
    }
    return false;
}

// The DLL entry made code of its own, or sent out of the image.
bool entry_point_flaw(bytes& b, const pe_layout& image, std::string_view flaw) {
    if (flaw == "entry-point-code") {
        // The DLL entry returns 0, no longer the trivial entry.
        const std::uint64_t e = image.offset_of(get<std::uint32_t>(b, image.entry_point));
        return write_flaw(b, e + 1, std::uint8_t{0});
    }
    if (flaw == "entry-point-outside")
        return write_flaw(b, image.entry_point, image.size_of_image + 0x10);
    return false;
}

// The first base relocation moved onto the entry stub (where, with the image
// moved, it would turn "mov eax, 1; ret" into other code), onto the export
// directory, or made a 32-bit one.
bool base_relocation_flaw(bytes& b, const pe_layout& image, std::string_view flaw) {
    if (flaw != "reloc-into-entry" && flaw != "reloc-into-exports" && flaw != "reloc-highlow")
        return false;
    const std::uint64_t block =
        image.offset_of(get<std::uint32_t>(b, image.directory(pe::dir_basereloc)));
    const std::uint64_t first = block + sizeof(pe::relocation_block);
    const auto entry = get<std::uint16_t>(b, first);
    if (flaw == "reloc-highlow")
        return write_flaw(b, first,
                          static_cast<std::uint16_t>((entry & 0x0FFF) | pe::rel_highlow << 12));
    const std::uint32_t target = flaw == "reloc-into-entry"
                                     ? get<std::uint32_t>(b, image.entry_point)
                                     : get<std::uint32_t>(b, image.directory(pe::dir_export)) + 8;
    put(b, block + offsetof(pe::relocation_block, page_rva), target & ~0xFFFu);
    put(b, first, static_cast<std::uint16_t>(pe::rel_dir64 << 12 | (target & 0xFFF)));
    return true;
}

// Sections a page apart as before, but aligned to the file's 512 bytes: each
// section's size in memory fills its page and the headers reach the first
// section, so that the layout agrees.
bool align_sections_to_the_file(bytes& b, const pe_layout& image) {
    put(b, image.opt + offsetof(pe::optional_header, section_alignment),
        get<std::uint32_t>(b, image.opt + offsetof(pe::optional_header, file_alignment)));
    for (std::uint16_t i = 0; i < image.section_count; ++i) {
        const std::uint64_t at = image.sections + sizeof(pe::section_header) * std::uint64_t{i};
        const auto s = get<pe::section_header>(b, at);
        const std::uint32_t next =
            i + 1 < image.section_count
                ? get<pe::section_header>(b, at + sizeof(pe::section_header)).virtual_address
                : image.size_of_image;
        if (i == 0)
            put(b, image.opt + offsetof(pe::optional_header, size_of_headers), s.virtual_address);
        put(b, at + offsetof(pe::section_header, virtual_size), next - s.virtual_address);
    }
    return true;
}

// The image's size, its section count, its alignment and its permissions.
bool layout_flaw(bytes& b, const pe_layout& image, std::string_view flaw) {
    if (flaw == "image-size-huge")
        return write_flaw(b, image.opt + offsetof(pe::optional_header, size_of_image),
                          std::uint32_t{0xFFFFF000});
    if (flaw == "sections-huge")
        return write_flaw(b,
                          image.nt + offsetof(pe::nt_headers, file) +
                              offsetof(pe::file_header, number_of_sections),
                          std::uint16_t{0xFFFF});
    if (flaw == "section-alignment-small") return align_sections_to_the_file(b, image);
    if (flaw == "section-writable-code") {
        for (std::uint16_t i = 0; i < image.section_count; ++i) {
            const std::uint64_t at = image.sections +
                                     sizeof(pe::section_header) * std::uint64_t{i} +
                                     offsetof(pe::section_header, characteristics);
            const auto c = get<std::uint32_t>(b, at);
            if (c & pe::scn_mem_execute) return write_flaw(b, at, c | pe::scn_mem_write);
        }
        throw std::runtime_error("no code section");
    }
    return false;
}

void pe_flaw(bytes& b, std::string_view flaw) {
    const pe_layout image(b);
    for (const pe_job job :
         {export_flaw, import_flaw, entry_point_flaw, base_relocation_flaw, layout_flaw})
        if (job(b, image, flaw)) return;
    throw std::runtime_error("no such flaw: " + std::string(flaw));
}

// A well-formed shared object: its program headers and dynamic entries.
struct elf_layout {
    std::uint64_t phoff = 0;
    std::uint16_t phnum = 0;
    binfmt::elf_loads loads;

    explicit elf_layout(const bytes& b) : loads(binfmt::elf_loads::of(binfmt::byte_view(b))) {
        const auto h = get<elf::header>(b, 0);
        phoff = h.phoff;
        phnum = h.phnum;
    }
    std::uint64_t segment_at(std::uint16_t i) const {
        return phoff + sizeof(elf::segment) * std::uint64_t{i};
    }
    std::uint64_t segment(const bytes& b, std::uint32_t type) const {
        for (std::uint16_t i = 0; i < phnum; ++i)
            if (get<elf::segment>(b, segment_at(i)).type == type) return segment_at(i);
        throw std::runtime_error("no such segment");
    }
    // The header of the loaded segment that the writable one follows.
    std::uint64_t load_before_writable(const bytes& b) const {
        std::uint64_t before = 0;
        for (std::uint16_t i = 0; i < phnum; ++i) {
            const auto s = get<elf::segment>(b, segment_at(i));
            if (s.type != elf::pt_load) continue;
            if ((s.flags & elf::pf_w) && before != 0) return before;
            before = segment_at(i);
        }
        throw std::runtime_error("no writable segment after another");
    }
    std::uint64_t offset_of(std::uint64_t vaddr) const {
        if (const auto at = loads.file_offset(vaddr)) return *at;
        throw std::runtime_error("an address outside the segments");
    }
    // The file offset of the dynamic entry with tag.
    std::uint64_t dynamic(const bytes& b, std::int64_t tag) const {
        const std::uint64_t d = get<elf::segment>(b, segment(b, elf::pt_dynamic)).offset;
        for (std::uint64_t at = d;; at += sizeof(elf::dyn)) {
            const auto t = get<elf::dyn>(b, at).tag;
            if (t == tag) return at;
            if (t == elf::dt_null) throw std::runtime_error("no such dynamic entry");
        }
    }
    // Where the value of the dynamic entry with tag lies, and that value.
    std::uint64_t value_at(const bytes& b, std::int64_t tag) const {
        return dynamic(b, tag) + offsetof(elf::dyn, value);
    }
    std::uint64_t value(const bytes& b, std::int64_t tag) const {
        return get<std::uint64_t>(b, value_at(b, tag));
    }
    // The file offset of the table a dynamic entry places.
    std::uint64_t table(const bytes& b, std::int64_t tag) const { return offset_of(value(b, tag)); }
};

using elf_job = bool (*)(bytes& b, const elf_layout& image, std::string_view flaw);

// The header's tables moved out or made huge, and segments that lie about
// what they hold.
bool header_flaw(bytes& b, const elf_layout& image, std::string_view flaw) {
    const auto end = static_cast<std::uint64_t>(b.size());
    if (flaw == "phoff-out") return write_flaw(b, offsetof(elf::header, phoff), end);
    if (flaw == "phnum-huge")
        return write_flaw(b, offsetof(elf::header, phnum), std::uint16_t{0xFFFE});
    if (flaw == "shoff-out") return write_flaw(b, offsetof(elf::header, shoff), end);
    if (flaw == "dynamic-out") {
        const std::uint64_t p = image.segment(b, elf::pt_dynamic);
        put(b, p + offsetof(elf::segment, offset), std::uint64_t{far_away});
        return write_flaw(b, p + offsetof(elf::segment, vaddr), std::uint64_t{far_away});
    }
    if (flaw == "segment-past-end") {
        const std::uint64_t p = image.segment(b, elf::pt_load);
        return write_flaw(b, p + offsetof(elf::segment, filesz),
                          get<elf::segment>(b, p).filesz + end);
    }
    if (flaw == "phdr-fake") {
        // The frame table's header turned into a program-header segment
        // that names a table one record past the real one.
        const std::uint64_t p = image.segment(b, elf::pt_gnu_eh_frame);
        const std::uint64_t fake = image.phoff + sizeof(elf::segment);
        const std::uint64_t size = sizeof(elf::segment) * std::uint64_t{image.phnum};
        return write_flaw(b, p, elf::segment{elf::pt_phdr, 4, fake, fake, fake, size, size, 8});
    }
    if (flaw == "note-memsz-huge") {
        const std::uint64_t p = image.segment(b, elf::pt_note) + offsetof(elf::segment, memsz);
        return write_flaw(b, p, get<std::uint64_t>(b, p) + 0x100000);
    }
    return false;
}

// Dynamic entries that name tables outside, or that make the loader run or
// load something with the file.
bool dynamic_flaw(bytes& b, const elf_layout& image, std::string_view flaw) {
    if (flaw == "strtab-out")
        return write_flaw(b, image.value_at(b, elf::dt_strtab), std::uint64_t{far_away});
    if (flaw == "symtab-out")
        return write_flaw(b, image.value_at(b, elf::dt_symtab), std::uint64_t{far_away});
    if (flaw == "strsz-huge")
        return write_flaw(b, image.value_at(b, elf::dt_strsz), std::uint64_t{far_away});
    if (flaw == "needed")  // DT_SONAME turned into DT_NEEDED: the object now needs itself.
        return write_flaw(b, image.dynamic(b, elf::dt_soname), std::int64_t{elf::dt_needed});
    if (flaw == "initialiser") {
        // DT_SONAME turned into DT_INIT at the code segment's start.
        const std::uint64_t code =
            image.segment(b, elf::pt_load) + sizeof(elf::segment);  // the second PT_LOAD: R E
        put(b, image.dynamic(b, elf::dt_soname), std::int64_t{elf::dt_init});
        return write_flaw(b, image.value_at(b, elf::dt_init), get<elf::segment>(b, code).vaddr);
    }
    if (flaw == "init-array-empty" || flaw == "init-array-unsized") {
        // DT_SONAME turned into DT_INIT_ARRAY at the first relocated word
        // (a writable place), with a size of 0 in the place of DT_RELACOUNT,
        // or no size at all: a relocation, or the loader's default, can
        // still make the array run.
        const auto first = get<elf::rela>(b, image.table(b, elf::dt_rela)).offset;
        put(b, image.dynamic(b, elf::dt_soname), std::int64_t{elf::dt_init_array});
        put(b, image.value_at(b, elf::dt_init_array), first);
        if (flaw == "init-array-unsized") return true;
        const std::uint64_t count = image.dynamic(b, elf::dt_relacount);
        put(b, count, std::int64_t{elf::dt_init_arraysz});
        return write_flaw(b, count + offsetof(elf::dyn, value), std::uint64_t{0});
    }
    return false;
}

// Every bucket of the GNU hash table names the first bucket's chain.
bool share_the_first_chain(bytes& b, const elf_layout& image) {
    const std::uint64_t h = image.table(b, elf::dt_gnu_hash);
    const auto header = get<elf::gnu_hash_header>(b, h);
    const std::uint64_t buckets =
        h + sizeof(elf::gnu_hash_header) + 8 * std::uint64_t{header.bloom_size};
    std::uint32_t first = 0;
    for (std::uint32_t k = 0; k < header.nbuckets && first == 0; ++k)
        first = get<std::uint32_t>(b, buckets + 4 * std::uint64_t{k});
    if (header.nbuckets < 2) {
        // One bucket: the header claims two, the second the first's chain.
        put(b, h + offsetof(elf::gnu_hash_header, nbuckets), std::uint32_t{2});
        return write_flaw(b, buckets + 4, first);
    }
    for (std::uint32_t k = 0; k < header.nbuckets; ++k)
        put(b, buckets + 4 * std::uint64_t{k}, first);
    return true;
}

// Hash tables of a wrong shape, and chains that loop or are shared.
bool hash_flaw(bytes& b, const elf_layout& image, std::string_view flaw) {
    if (flaw == "gnu-hash-no-buckets") {
        const std::uint64_t h = image.table(b, elf::dt_gnu_hash);
        return write_flaw(b, h + offsetof(elf::gnu_hash_header, nbuckets), std::uint32_t{0});
    }
    if (flaw == "gnu-hash-huge-bloom") {
        const std::uint64_t h = image.table(b, elf::dt_gnu_hash);
        return write_flaw(b, h + offsetof(elf::gnu_hash_header, bloom_size),
                          std::uint32_t{0x40000000});
    }
    if (flaw == "sysv-hash-loop") {
        // Each symbol's chain leads back to itself: a lookup that misses
        // would go round for ever.
        const std::uint64_t h = image.table(b, elf::dt_hash);
        const auto [nbucket, nchain] = get<elf::sysv_hash_header>(b, h);
        const std::uint64_t chains = h + sizeof(elf::sysv_hash_header) + 4 * std::uint64_t{nbucket};
        for (std::uint32_t i = 1; i < nchain; ++i) put(b, chains + 4 * std::uint64_t{i}, i);
        return true;
    }
    if (flaw == "gnu-hash-shared-chain") return share_the_first_chain(b, image);
    return false;
}

// Relocations that write outside, into what the loader reads, or of a kind
// the relative count does not allow.
bool relocation_flaw(bytes& b, const elf_layout& image, std::string_view flaw) {
    if (flaw == "reloc-out") {
        const std::uint64_t r = image.table(b, elf::dt_rela);
        return write_flaw(b, r + offsetof(elf::rela, offset), std::uint64_t{far_away});
    }
    if (flaw == "relasz-huge")
        return write_flaw(b, image.value_at(b, elf::dt_relasz),
                          std::uint64_t{far_away} / sizeof(elf::rela) * sizeof(elf::rela));
    if (flaw == "reloc-into-dynamic") {
        // The first relocation writes into the value of the dynamic
        // section's first entry.
        const std::uint64_t dynamic = get<elf::segment>(b, image.segment(b, elf::pt_dynamic)).vaddr;
        const std::uint64_t r = image.table(b, elf::dt_rela);
        return write_flaw(b, r + offsetof(elf::rela, offset), dynamic + offsetof(elf::dyn, value));
    }
    if (flaw == "relacount-not-relative") {
        // The first of the records DT_RELACOUNT counts as relative made an
        // absolute one, of no symbol: the same value, another kind.
        const std::uint64_t r = image.table(b, elf::dt_rela);
        return write_flaw(b, r + offsetof(elf::rela, info), std::uint64_t{elf::r_64});
    }
    return false;
}

// A copy of the dynamic section in the zeros after the read-only segment
// before the writable one, which grows to hold it.
bool move_dynamic_to_read_only(bytes& b, const elf_layout& image) {
    const std::uint64_t p = image.load_before_writable(b);
    const auto ro = get<elf::segment>(b, p);
    const std::uint64_t d = image.segment(b, elf::pt_dynamic);
    auto dynamic = get<elf::segment>(b, d);
    const std::uint64_t at = (ro.offset + ro.filesz + 7) / 8 * 8;
    for (std::uint64_t k = 0; k < dynamic.filesz; ++k) {
        if (get<std::uint8_t>(b, at + k) != 0)
            throw std::runtime_error("no room for the dynamic section");
        put(b, at + k, get<std::uint8_t>(b, dynamic.offset + k));
    }
    const std::uint64_t grown = at + dynamic.filesz - ro.offset;
    put(b, p + offsetof(elf::segment, filesz), grown);
    put(b, p + offsetof(elf::segment, memsz), grown);
    dynamic.offset = at;
    dynamic.vaddr = dynamic.paddr = ro.vaddr + (at - ro.offset);
    return write_flaw(b, d, dynamic);
}

// Permissions: pages shared by segments of two kinds, a dynamic section the
// loader cannot write, an executable stack, writable code.
bool permission_flaw(bytes& b, const elf_layout& image, std::string_view flaw) {
    if (flaw == "pages-shared") {
        // The read-only segment before the writable one reaches up to it,
        // onto the writable segment's first page.
        const std::uint64_t p = image.load_before_writable(b);
        const auto next = get<elf::segment>(b, p + sizeof(elf::segment));
        const std::uint64_t size = next.vaddr - get<elf::segment>(b, p).vaddr;
        return write_flaw(b, p + offsetof(elf::segment, memsz), size);
    }
    if (flaw == "dynamic-read-only") return move_dynamic_to_read_only(b, image);
    if (flaw == "no-stack-header")
        return write_flaw(b, image.segment(b, elf::pt_gnu_stack), std::uint32_t{0});  // PT_NULL
    if (flaw == "stack-executable")
        return write_flaw(b, image.segment(b, elf::pt_gnu_stack) + offsetof(elf::segment, flags),
                          std::uint32_t{7});
    if (flaw == "code-writable") {
        for (std::uint16_t i = 0; i < image.phnum; ++i) {
            const auto s = get<elf::segment>(b, image.segment_at(i));
            if (s.type == elf::pt_load && (s.flags & elf::pf_x))
                return write_flaw(b, image.segment_at(i) + offsetof(elf::segment, flags),
                                  std::uint32_t{7});
        }
        throw std::runtime_error("no code segment");
    }
    if (flaw == "load-unreadable")  // the first, which holds the program headers
        return write_flaw(b, image.segment(b, elf::pt_load) + offsetof(elf::segment, flags),
                          std::uint32_t{0});
    return false;
}

void elf_flaw(bytes& b, std::string_view flaw) {
    const elf_layout image(b);
    for (const elf_job job :
         {header_flaw, dynamic_flaw, hash_flaw, relocation_flaw, permission_flaw})
        if (job(b, image, flaw)) return;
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
