#include "tests/hostile/worst_cases.hpp"

#include <cstring>
#include <stdexcept>

#include "binfmt/elf.hpp"
#include "binfmt/pe.hpp"

namespace fxtest {

namespace {

template <class T>
void put(bytes& b, std::size_t at, T v) {
    if (at > b.size() || sizeof v > b.size() - at)
        throw std::out_of_range("a worst case larger than its file");
    std::memcpy(b.data() + at, &v, sizeof v);
}

namespace elf = binfmt::elf;
namespace pe = binfmt::pe;

// One read-only segment that maps the whole file at address 0, a dynamic
// section, and what the tags point at, laid out in the file from `at`.
class elf_builder {
public:
    explicit elf_builder(std::size_t size) : b_(size, 0) {}

    template <class T>
    void put(std::size_t at, T v) {
        fxtest::put(b_, at, v);
    }

    // The headers and the dynamic section, with room for `tags` entries
    // besides DT_NULL; returns where the rest may start.
    std::size_t headers(std::size_t tags) {
        elf::header h{};
        const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
        std::memcpy(h.ident, ident, sizeof ident);
        h.type = 3;      // a shared object
        h.machine = 62;  // x86-64
        h.version = 1;
        h.phoff = sizeof h;
        h.ehsize = sizeof h;
        h.phentsize = sizeof(elf::segment);
        h.phnum = 2;
        put(0, h);
        const std::size_t dynamic = sizeof h + 2 * sizeof(elf::segment);
        segment(sizeof h, elf::pt_load, 4, 0, b_.size());  // R
        segment(sizeof h + sizeof(elf::segment), elf::pt_dynamic, 6, dynamic,
                sizeof(elf::dyn) * (tags + 1));
        dynamic_ = dynamic;
        return dynamic + sizeof(elf::dyn) * (tags + 1);
    }
    void tag(std::int64_t t, std::uint64_t v) {
        put(dynamic_ + sizeof(elf::dyn) * tags_, elf::dyn{t, v});
        ++tags_;
    }
    // The names and three symbols (none, mcn_main, zqvercn1); returns the end.
    std::size_t names_and_symbols(std::size_t at) {
        static constexpr char names[] = "\0mcn_main\0zqvercn1\0v1";
        std::memcpy(b_.data() + at, names, sizeof names);
        tag(elf::dt_strtab, at);
        tag(elf::dt_strsz, sizeof names);
        const std::size_t symbols = (at + sizeof names + 7) / 8 * 8;
        for (std::uint32_t k = 1; k <= 2; ++k) {
            elf::symbol sym{};
            sym.name = k == 1 ? 1 : 10;
            sym.info = 0x12;  // global function
            sym.shndx = 1;
            put(symbols + sizeof(elf::symbol) * k, sym);
        }
        tag(elf::dt_symtab, symbols);
        tag(elf::dt_syment, sizeof(elf::symbol));
        return symbols + 3 * sizeof(elf::symbol);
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
    void segment(std::size_t at, std::uint32_t type, std::uint32_t flags, std::uint64_t offset,
                 std::uint64_t size) {
        elf::segment s{};
        s.type = type;
        s.flags = flags;
        s.offset = s.vaddr = offset;
        s.filesz = s.memsz = size;
        s.align = type == elf::pt_load ? 0x1000 : 8;
        put(at, s);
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

}  // namespace fxtest
