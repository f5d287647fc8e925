#include "binfmt/testing/worst_cases.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "binfmt/elf.hpp"
#include "binfmt/pe.hpp"

namespace binfmt::worst_cases {

namespace {

template <class T>
void put(bytes& b, std::size_t at, T v) {
    if (at > b.size() || sizeof v > b.size() - at)
        throw std::out_of_range("a worst case larger than its file");
    std::memcpy(b.data() + at, &v, sizeof v);
}

namespace elf = binfmt::elf;
namespace pe = binfmt::pe;

// One writable segment that maps the whole file at address 0, a dynamic
// section, a stack header, room for `extra` more program headers, and what
// the tags point at, laid out in the file from `at`.
class elf_builder {
public:
    explicit elf_builder(std::size_t size) : b_(size, 0) {}

    template <class T>
    void put(std::size_t at, T v) {
        worst_cases::put(b_, at, v);
    }

    // The headers and the dynamic section, with room for `tags` entries
    // besides DT_NULL; returns where the rest may start.
    std::size_t headers(std::size_t tags, std::size_t extra = 0) {
        elf::header h{};
        const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
        std::memcpy(h.ident, ident, sizeof ident);
        h.type = 3;      // a shared object
        h.machine = 62;  // x86-64
        h.version = 1;
        h.phoff = sizeof h;
        h.ehsize = sizeof h;
        h.phentsize = sizeof(elf::segment);
        h.phnum = static_cast<std::uint16_t>(fixed_headers + extra);
        put(0, h);
        const std::size_t dynamic = sizeof h + h.phnum * sizeof(elf::segment);
        segment(0, elf::pt_load, 6, 0, b_.size());  // RW
        segment(1, elf::pt_dynamic, 6, dynamic, sizeof(elf::dyn) * (tags + 1));
        segment(2, elf::pt_gnu_stack, 6, 0, 0);
        dynamic_ = dynamic;
        return dynamic + sizeof(elf::dyn) * (tags + 1);
    }
    // The extra program header k.
    void program_header(std::size_t k, std::uint32_t type, std::uint32_t flags,
                        std::uint64_t offset, std::uint64_t size, std::uint64_t align) {
        segment(fixed_headers + k, type, flags, offset, size, align);
    }
    // The first segment cut to the first `size` bytes.
    void first_load(std::uint64_t size) { segment(0, elf::pt_load, 6, 0, size); }
    void tag(std::int64_t t, std::uint64_t v) {
        put(dynamic_ + sizeof(elf::dyn) * tags_, elf::dyn{t, v});
        ++tags_;
    }
    // The names and three symbols (none, mcn_main, zqvercn1); returns the end.
    std::size_t names_and_symbols(std::size_t at) { return symbols(names(at), 3); }
    std::size_t names(std::size_t at) {
        static constexpr char names[] = "\0mcn_main\0zqvercn1\0v1";
        std::memcpy(b_.data() + at, names, sizeof names);
        tag(elf::dt_strtab, at);
        tag(elf::dt_strsz, sizeof names);
        return at + sizeof names;
    }
    // `count` symbols: none, mcn_main, zqvercn1 and local ones.
    std::size_t symbols(std::size_t at, std::size_t count) {
        const std::size_t symbols = (at + 7) / 8 * 8;
        for (std::size_t k = 1; k < count; ++k) {
            elf::symbol sym{};
            sym.name = k == 1 ? 1 : k == 2 ? 10 : 0;
            sym.info = k <= 2 ? 0x12 : 0;  // global functions, then local ones
            sym.shndx = 1;
            put(symbols + sizeof(elf::symbol) * k, sym);
        }
        tag(elf::dt_symtab, symbols);
        tag(elf::dt_syment, sizeof(elf::symbol));
        return symbols + count * sizeof(elf::symbol);
    }
    // A GNU hash table of `buckets` buckets, all naming the chain that
    // starts at symbol 1 and runs `chain` symbols long.
    std::size_t gnu_hash(std::size_t at, std::uint32_t buckets, std::uint32_t chain) {
        at = (at + 7) / 8 * 8;
        put(at, elf::gnu_hash_header{
                    .nbuckets = buckets, .symoffset = 1, .bloom_size = 1, .bloom_shift = 0});
        const std::size_t first = at + sizeof(elf::gnu_hash_header) + 8;
        for (std::uint32_t k = 0; k < buckets; ++k) put<std::uint32_t>(first + 4 * k, 1);
        const std::size_t links = first + 4ull * buckets;
        for (std::uint32_t k = 0; k < chain; ++k)
            put<std::uint32_t>(links + 4 * k, k + 1 == chain ? 1 : 0);
        tag(elf::dt_gnu_hash, at);
        return links + 4ull * chain;
    }
    bytes done() {
        tag(elf::dt_null, 0);
        return std::move(b_);
    }

private:
    static constexpr std::size_t fixed_headers = 3;

    void segment(std::size_t k, std::uint32_t type, std::uint32_t flags, std::uint64_t offset,
                 std::uint64_t size, std::uint64_t align = 0) {
        elf::segment s{};
        s.type = type;
        s.flags = flags;
        s.offset = s.vaddr = offset;
        s.filesz = s.memsz = size;
        s.align = align ? align : type == elf::pt_load ? 0x1000 : 8;
        put(sizeof(elf::header) + sizeof(elf::segment) * k, s);
    }

    bytes b_;
    std::size_t dynamic_ = 0, tags_ = 0;
};

}  // namespace

bytes gnu_hash_shared_chain(std::size_t size) {
    elf_builder e(size);
    std::size_t at = e.headers(8);
    at = e.names_and_symbols(at);
    // Half the room for the buckets, half for the chain.
    const auto n = static_cast<std::uint32_t>((size - at - 64) / 8);
    e.gnu_hash(at, n, n);
    return e.done();
}

namespace {

// The most program headers a file can have beside the builder's own.
constexpr std::size_t most_extra_headers = 0xFFFE - 3;

// Headers for `loads` small segments of 8 bytes that follow the first one,
// then one more to the end of the file: the first segment ends where the
// small ones start, at the returned offset.
std::size_t small_loads(elf_builder& e, std::size_t at, std::size_t loads, std::size_t size) {
    const std::size_t zone = (at + 0xFFF) / 0x1000 * 0x1000;
    e.first_load(zone);
    for (std::size_t k = 0; k < loads; ++k)
        e.program_header(k, elf::pt_load, 6, zone + 8 * k, 8, 8);
    const std::size_t rest = zone + 8 * loads;
    e.program_header(loads, elf::pt_load, 6, rest, size - rest, 8);
    return zone;
}

// As many small segments as the headers can name, with half the file for
// their headers at most.
std::size_t small_load_count(std::size_t size) {
    return std::min(most_extra_headers - 1, size / 2 / (sizeof(elf::segment) + 8));
}

}  // namespace

bytes small_loads_with_relocations(std::size_t size) {
    elf_builder e(size);
    const std::size_t n = small_load_count(size);
    std::size_t at = e.headers(10, n + 1);
    at = e.names_and_symbols(at);
    at = e.gnu_hash(at, 1, 2);
    const std::size_t zone = small_loads(e, at, n, size);
    // The relocations fill the last segment, each writing into one of the
    // later half of the small ones.
    const std::size_t table = zone + 8 * n;
    const std::size_t count = (size - table) / sizeof(elf::rela);
    for (std::size_t k = 0; k < count; ++k)
        e.put(table + sizeof(elf::rela) * k,
              elf::rela{zone + 8 * (n / 2 + k % (n - n / 2)), elf::r_relative, 0});
    e.tag(elf::dt_rela, table);
    e.tag(elf::dt_relasz, count * sizeof(elf::rela));
    e.tag(elf::dt_relaent, sizeof(elf::rela));
    return e.done();
}

bytes small_loads_with_hash_chain(std::size_t size) {
    elf_builder e(size);
    const std::size_t n = small_load_count(size);
    std::size_t at = e.headers(8, n + 1);
    at = e.names(at);
    const std::size_t zone = small_loads(e, at, n, size);
    // The symbols and one hash chain through all of them fill the last
    // segment.
    const std::size_t rest = zone + 8 * n;
    const std::size_t count = (size - rest - 64) / (sizeof(elf::symbol) + 4);
    at = e.symbols(rest, count);
    e.gnu_hash(at, 1, static_cast<std::uint32_t>(count - 1));
    return e.done();
}

bytes notes_named_again(std::size_t size) {
    elf_builder e(size);
    const std::size_t n = std::min(most_extra_headers, size / 2 / sizeof(elf::segment));
    std::size_t at = e.headers(8, n);
    at = e.names_and_symbols(at);
    at = e.gnu_hash(at, 1, 2);
    // Empty notes, 12 bytes each, to the end of the file, all named by
    // every note header.
    const std::size_t notes = (at + 7) / 8 * 8;
    const std::size_t length = (size - notes) / sizeof(elf::note) * sizeof(elf::note);
    for (std::size_t k = 0; k < n; ++k) e.program_header(k, elf::pt_note, 4, notes, length, 4);
    return e.done();
}

bytes version_definitions_shared_names(std::size_t size) {
    elf_builder e(size);
    std::size_t at = e.headers(10);
    at = e.names_and_symbols(at);
    at = e.gnu_hash(at, 1, 2);
    // n definitions, then one list of n names that every definition names.
    at = (at + 7) / 8 * 8;
    const std::size_t n = (size - at - 64) / (sizeof(elf::verdef) + sizeof(elf::verdaux));
    const std::size_t names = at + sizeof(elf::verdef) * n;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t d = at + sizeof(elf::verdef) * k;
        elf::verdef def{};
        def.version = 1;
        def.ndx = static_cast<std::uint16_t>(k % 0x7FFF + 1);
        def.cnt = static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n);
        def.aux = static_cast<std::uint32_t>(names - d);
        def.next = k + 1 == n ? 0 : sizeof(elf::verdef);
        e.put(d, def);
    }
    for (std::size_t k = 0; k < n; ++k)
        e.put(names + sizeof(elf::verdaux) * k, elf::verdaux{19, sizeof(elf::verdaux)});  // "v1"
    e.tag(elf::dt_verdef, at);
    e.tag(elf::dt_verdefnum, n);
    return e.done();
}

bytes pe_import_tables_shared(std::size_t size) {
    size = (size + 0x1FF) / 0x200 * 0x200;
    bytes b(size, 0);
    constexpr std::size_t nt_at = sizeof(pe::dos_header);
    constexpr std::size_t sections = nt_at + sizeof(pe::nt_headers);
    constexpr std::uint32_t headers = 0x200, base = 0x1000;
    const auto raw = static_cast<std::uint32_t>(size - headers);
    pe::dos_header dos{};
    dos.magic = pe::dos_magic;
    dos.new_header = nt_at;
    put(b, 0, dos);
    // The descriptors, then the DLL's name, then the one table of ordinals.
    constexpr std::uint32_t descriptors = 4096;
    const std::uint32_t name = base + sizeof(pe::import_descriptor) * (descriptors + 1);
    const std::uint32_t table = (name + 16 + 7) / 8 * 8;
    const std::uint64_t room = (base + raw - table) / 8;
    const std::uint64_t entries = room > 65537 ? 65536 : room - 1;
    pe::nt_headers nt{};
    nt.signature = pe::nt_signature;
    nt.file.machine = pe::machine_x64;
    nt.file.number_of_sections = 1;
    nt.file.size_of_optional_header = sizeof nt.optional + sizeof nt.directories;
    nt.file.characteristics = 0x2022;  // a DLL, executable, large addresses
    nt.optional.magic = pe::pe32_plus_magic;
    nt.optional.image_base = 0x180000000ull;
    nt.optional.section_alignment = 0x1000;
    nt.optional.file_alignment = 0x200;
    nt.optional.size_of_image = base + (raw + 0xFFF) / 0x1000 * 0x1000;
    nt.optional.size_of_headers = headers;
    nt.optional.subsystem = 2;
    nt.optional.number_of_rva_and_sizes = 16;
    nt.directories[pe::dir_import] = {base, sizeof(pe::import_descriptor) * (descriptors + 1)};
    put(b, nt_at, nt);
    pe::section_header data{};
    std::memcpy(data.name, ".data", 5);
    data.virtual_size = raw;
    data.virtual_address = base;
    data.size_of_raw_data = raw;
    data.pointer_to_raw_data = headers;
    data.characteristics = 0x40000040;  // initialised data, readable
    put(b, sections, data);
    for (std::uint32_t k = 0; k < descriptors; ++k) {
        pe::import_descriptor d{};
        d.original_first_thunk = table;
        d.name = name;
        d.first_thunk = table;
        put(b, headers + sizeof d * k, d);
    }
    std::memcpy(b.data() + headers + (name - base), "a.dll", 5);
    for (std::uint64_t k = 0; k < entries; ++k)
        put(b, headers + (table - base) + 8 * k, (std::uint64_t{1} << 63) | (k + 1));
    return b;
}

}  // namespace binfmt::worst_cases
