#include "tests/hostile/worst_cases.hpp"

#include <cstring>

namespace fxtest {

namespace {

template <class T>
void put(bytes& b, std::size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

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
        b_[0] = 0x7F, b_[1] = 'E', b_[2] = 'L', b_[3] = 'F', b_[4] = 2, b_[5] = 1, b_[6] = 1;
        put<std::uint16_t>(16, 3);   // a shared object
        put<std::uint16_t>(18, 62);  // x86-64
        put<std::uint32_t>(20, 1);
        put<std::uint64_t>(32, 64);  // program headers
        put<std::uint16_t>(52, 64);
        put<std::uint16_t>(54, 56);
        put<std::uint16_t>(56, 2);
        const std::size_t dynamic = 64 + 2 * 56;
        segment(64, 1, 4, 0, b_.size());                   // PT_LOAD, R
        segment(64 + 56, 2, 6, dynamic, 16 * (tags + 1));  // PT_DYNAMIC
        dynamic_ = dynamic;
        return dynamic + 16 * (tags + 1);
    }
    void tag(std::int64_t t, std::uint64_t v) {
        put(dynamic_ + 16 * tags_, t);
        put(dynamic_ + 16 * tags_ + 8, v);
        ++tags_;
    }
    // The names and three symbols (none, mcn_main, zqvercn1); returns the end.
    std::size_t names_and_symbols(std::size_t at) {
        static constexpr char names[] = "\0mcn_main\0zqvercn1\0v1";
        std::memcpy(b_.data() + at, names, sizeof names);
        tag(5, at);  // DT_STRTAB
        tag(10, sizeof names);
        const std::size_t symbols = (at + sizeof names + 7) / 8 * 8;
        for (std::uint32_t k = 1; k <= 2; ++k) {
            const std::size_t s = symbols + 24 * k;
            put<std::uint32_t>(s, k == 1 ? 1 : 10);
            b_[s + 4] = 0x12;  // global function
            put<std::uint16_t>(s + 6, 1);
        }
        tag(6, symbols);  // DT_SYMTAB
        tag(11, 24);
        return symbols + 3 * 24;
    }
    // A GNU hash table of `buckets` buckets, all naming the chain that
    // starts at symbol 1 and runs `chain` symbols long.
    std::size_t gnu_hash(std::size_t at, std::uint32_t buckets, std::uint32_t chain) {
        at = (at + 7) / 8 * 8;
        put<std::uint32_t>(at, buckets);
        put<std::uint32_t>(at + 4, 1);  // symoffset
        put<std::uint32_t>(at + 8, 1);  // one bloom word
        put<std::uint32_t>(at + 12, 0);
        const std::size_t first = at + 16 + 8;
        for (std::uint32_t k = 0; k < buckets; ++k) put<std::uint32_t>(first + 4 * k, 1);
        const std::size_t links = first + 4ull * buckets;
        for (std::uint32_t k = 0; k < chain; ++k)
            put<std::uint32_t>(links + 4 * k, k + 1 == chain ? 1 : 0);
        tag(0x6ffffef5, at);  // DT_GNU_HASH
        return links + 4ull * chain;
    }
    bytes done() {
        tag(0, 0);
        return std::move(b_);
    }

private:
    void segment(std::size_t at, std::uint32_t type, std::uint32_t flags, std::uint64_t offset,
                 std::uint64_t size) {
        put(at, type);
        put(at + 4, flags);
        put<std::uint64_t>(at + 8, offset);
        put<std::uint64_t>(at + 16, offset);
        put<std::uint64_t>(at + 32, size);
        put<std::uint64_t>(at + 40, size);
        put<std::uint64_t>(at + 48, type == 1 ? 0x1000 : 8);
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
    // n definitions of 20 bytes, then one list of n names of 8 bytes that
    // every definition names.
    at = (at + 7) / 8 * 8;
    const std::size_t n = (size - at - 64) / 28;
    const std::size_t names = at + 20 * n;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t d = at + 20 * k;
        e.put<std::uint16_t>(d, 1);  // version
        e.put<std::uint16_t>(d + 4, static_cast<std::uint16_t>(k % 0x7FFF + 1));
        e.put<std::uint16_t>(d + 6, static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n));
        e.put<std::uint32_t>(d + 12, static_cast<std::uint32_t>(names - d));
        e.put<std::uint32_t>(d + 16, k + 1 == n ? 0 : 20);
    }
    for (std::size_t k = 0; k < n; ++k) {
        e.put<std::uint32_t>(names + 8 * k, 19);  // "v1"
        e.put<std::uint32_t>(names + 8 * k + 4, 8);
    }
    e.tag(0x6ffffffc, at);  // DT_VERDEF
    e.tag(0x6ffffffd, n);
    return e.done();
}

bytes pe_import_tables_shared(std::size_t size) {
    size = (size + 0x1FF) / 0x200 * 0x200;
    bytes b(size, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) { put(b, at, v); };
    auto put16 = [&](std::size_t at, std::uint16_t v) { put(b, at, v); };
    auto put64 = [&](std::size_t at, std::uint64_t v) { put(b, at, v); };
    constexpr std::size_t pe = 0x40, opt = pe + 24, sections = opt + 240;
    constexpr std::uint32_t headers = 0x200, base = 0x1000;
    const auto raw = static_cast<std::uint32_t>(size - headers);
    b[0] = 'M', b[1] = 'Z';
    put32(0x3C, pe);
    put32(pe, 0x00004550);
    put16(pe + 4, 0x8664);
    put16(pe + 6, 1);        // one section
    put16(pe + 20, 240);     // the optional header, 16 directories
    put16(pe + 22, 0x2022);  // a DLL, executable, large addresses
    put16(opt, 0x20B);
    put64(opt + 24, 0x180000000ull);  // image base
    put32(opt + 32, 0x1000);          // section alignment
    put32(opt + 36, 0x200);           // file alignment
    put32(opt + 56, base + (raw + 0xFFF) / 0x1000 * 0x1000);
    put32(opt + 60, headers);
    put16(opt + 68, 2);
    put32(opt + 108, 16);
    std::memcpy(b.data() + sections, ".data", 5);
    put32(sections + 8, raw);
    put32(sections + 12, base);
    put32(sections + 16, raw);
    put32(sections + 20, headers);
    put32(sections + 36, 0x40000040);  // initialised data, readable
    // The descriptors, then the DLL's name, then the one table of ordinals.
    constexpr std::uint32_t descriptors = 4096;
    const std::uint32_t name = base + 20 * (descriptors + 1);
    const std::uint32_t table = (name + 16 + 7) / 8 * 8;
    const std::uint64_t room = (base + raw - table) / 8;
    const std::uint64_t entries = room > 65537 ? 65536 : room - 1;
    put32(opt + 112 + 8, base);  // the import directory
    put32(opt + 116 + 8, 20 * (descriptors + 1));
    for (std::uint32_t k = 0; k < descriptors; ++k) {
        const std::size_t d = headers + 20 * k;
        put32(d, table);
        put32(d + 12, name);
        put32(d + 16, table);
    }
    std::memcpy(b.data() + headers + (name - base), "a.dll", 5);
    for (std::uint64_t k = 0; k < entries; ++k)
        put64(headers + (table - base) + 8 * k, (std::uint64_t{1} << 63) | (k + 1));
    return b;
}

}  // namespace fxtest
