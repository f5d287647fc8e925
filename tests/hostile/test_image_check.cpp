// The readers that decide whether a file may be loaded at all, on files of
// both formats on both targets: a sample of each (fxhsum as built once for
// each target), every cut of it, and each flaw of tests/hostile/mutations.
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "binfmt/validate.hpp"
#include "host/loader/loader.hpp"
#include "tests/hostile/flaws.hpp"
#include "tests/hostile/mutations.hpp"
#include "tests/hostile/worst_cases.hpp"

namespace fxtest {
// The extern is needed because a const at namespace scope otherwise has internal linkage, and
// these names would not reach the definitions in another source file.
extern const std::span<const std::uint8_t> sample_fxhsum_so;
extern const std::span<const std::uint8_t> sample_fxhsum_dll;
}  // namespace fxtest

namespace {

using binfmt::validate_elf_image;
using binfmt::validate_pe_image;
using binfmt::load_rules;

// Copied during static initialisation, so the spans must already hold their values by then, as
// constant initialisation gives them; a span set up later could still be empty here. The tests
// also tell the two formats apart by the addresses of these two vectors.
const fxtest::bytes elf_sample(fxtest::sample_fxhsum_so.begin(), fxtest::sample_fxhsum_so.end());
const fxtest::bytes pe_sample(fxtest::sample_fxhsum_dll.begin(), fxtest::sample_fxhsum_dll.end());

// The reason a reader gives for refusing b, or "" if it accepts it.
template <class Reader>
std::string refusal(Reader reader, const fxtest::bytes& b, load_rules rules = {}) {
    try {
        reader(b, rules);
    } catch (const binfmt::refusal& e) {
        return e.what();
    }
    return "";
}

TEST(ImageCheck, TakesBothSamplesWholeWithTheirEntryPoints) {
    const auto elf = validate_elf_image(elf_sample, {});
    const auto pe = validate_pe_image(pe_sample, {});
    EXPECT_NE(elf.mcn_main, 0u);
    EXPECT_NE(elf.mcn_main, elf.zqvercn1);
    EXPECT_NE(pe.mcn_main, 0u);
    EXPECT_NE(pe.mcn_main, pe.zqvercn1);
}

TEST(ImageCheck, EachReaderRefusesTheOtherFormat) {
    EXPECT_EQ(refusal(validate_elf_image, pe_sample), "not an ELF file");
    EXPECT_EQ(refusal(validate_pe_image, elf_sample), "not a PE file");
}

TEST(ImageCheck, RefusesEveryCutOfBothSamples) {
    for (const auto* sample : {&elf_sample, &pe_sample}) {
        const bool pe = sample == &pe_sample;
        for (std::size_t n = 0; n < sample->size(); ++n) {
            const fxtest::bytes cut(sample->begin(),
                                    sample->begin() + static_cast<std::ptrdiff_t>(n));
            const std::string why =
                pe ? refusal(validate_pe_image, cut) : refusal(validate_elf_image, cut);
            ASSERT_NE(why, "") << (pe ? "PE" : "ELF") << " sample cut to " << n
                               << " bytes was taken";
        }
    }
}

// What breaks only the library contract is loaded when the rules allow a
// foreign library; every other flaw is refused whatever the rules.
bool breaks_only_the_contract(const std::string& flaw) {
    // One list serves both formats. A new flaw in mutations that breaks only the contract has to
    // be added here, or the test below will expect it to be refused with foreign libraries allowed
    // as well.
    return flaw == "entry-point-code" || flaw == "initialiser" || flaw == "needed" ||
           flaw == "reloc-into-entry" || flaw == "init-array-empty" || flaw == "init-array-unsized";
}

TEST(ImageCheck, RefusesEveryFlawOfBothFormats) {
    for (const auto* flaws : {&fxtest::pe_flaws(), &fxtest::elf_flaws()}) {
        const bool pe = flaws == &fxtest::pe_flaws();
        for (const auto& flaw : *flaws) {
            SCOPED_TRACE(flaw);
            const fxtest::bytes b = fxtest::with_flaw(pe ? pe_sample : elf_sample, flaw);
            const auto reader = pe ? validate_pe_image : validate_elf_image;
            const std::string strict = refusal(reader, b);
            EXPECT_NE(strict, "");
            const std::string foreign = refusal(reader, b, {.allow_foreign = true});
            if (breaks_only_the_contract(flaw)) {
                EXPECT_NE(strict.find("breaks the library contract"), std::string::npos) << strict;
                EXPECT_EQ(foreign, "");
            } else {
                EXPECT_EQ(strict.find("contract"), std::string::npos) << strict;
                EXPECT_NE(foreign, "");
            }
        }
    }
}

TEST(ImageCheck, NamesWhatIsWrong) {
    for (const auto& e : fxtest::flaw_list::all) {
        if (*e.reason == '\0') continue;
        const bool pe = e.of == fxtest::flaw_list::pe;
        const fxtest::bytes b = fxtest::with_flaw(pe ? pe_sample : elf_sample, e.name);
        const std::string why = refusal(pe ? validate_pe_image : validate_elf_image, b);
        EXPECT_NE(why.find(e.reason), std::string::npos) << e.name << ": " << why;
    }
}

// Random bytes changed anywhere in either sample: each reader takes the copy
// or refuses it, and never fails otherwise (an allocation sized by a count
// from the file, say); under the sanitizers, never reads out of bounds.
TEST(ImageCheck, EndsEveryChangedCopyInATakeOrARefusal) {
    std::mt19937 random(20261218);
    for (const auto* sample : {&elf_sample, &pe_sample}) {
        std::uniform_int_distribution<std::size_t> place(0, sample->size() - 1);
        std::uniform_int_distribution<int> value(0, 255), count(1, 4);
        for (int copy = 0; copy < 4000; ++copy) {
            fxtest::bytes b = *sample;
            for (int k = count(random); k > 0; --k)
                b[place(random)] = static_cast<std::uint8_t>(value(random));
            for (const auto reader : {validate_elf_image, validate_pe_image}) {
                for (const bool foreign : {false, true}) {
                    try {
                        reader(b, {.allow_foreign = foreign});
                    } catch (const binfmt::refusal&) {
                    } catch (const std::exception& e) {
                        FAIL() << "copy " << copy << ": " << e.what();
                    }
                }
            }
        }
    }
}

// What the system's loader writes into an image: every relocation applied,
// for a base moved by `delta`, to a copy of the file (where the file holds
// the place). Written from the formats, apart from the readers.
template <class T>
bool get_at(const fxtest::bytes& b, std::uint64_t at, T& v) {
    // The size is compared by subtraction because at comes from the file and may be huge: with at
    // = 2^64 - 4 and an 8-byte value, at + 8 would wrap to 4 and seem to fit. The first test keeps
    // the subtraction itself from wrapping. On failure v is left unchanged.
    if (at > b.size() || b.size() - at < sizeof v) return false;
    // memcpy because a place in a damaged file need not be aligned for T.
    std::memcpy(&v, b.data() + at, sizeof v);
    return true;
}
// Adds to what b holds now, so two relocations of one place add up. A place that does not fit in b
// is left alone, and the sum wraps in the width of T.
template <class T>
void add_at(fxtest::bytes& b, std::uint64_t at, T delta) {
    T v{};
    if (!get_at(b, at, v)) return;
    v = static_cast<T>(v + delta);
    std::memcpy(b.data() + at, &v, sizeof v);
}

// Tables are read from b and changes go to out, so a relocation that hits a table cannot alter the
// walk over it. The program headers give the segments and the dynamic section, its tags give the
// relocation tables, and these are applied in turn. If the headers cannot be read, the copy comes
// back unchanged.
fxtest::bytes relocated_elf(const fxtest::bytes& b, std::uint64_t delta) {
    fxtest::bytes out = b;
    std::uint64_t phoff = 0;
    std::uint16_t phnum = 0;
    if (!get_at(b, 32, phoff) || !get_at(b, 56, phnum)) return out;
    struct load {
        std::uint64_t offset, vaddr, filesz;
    };
    std::vector<load> loads;
    std::uint64_t dynamic = 0, dynamic_size = 0;
    for (std::uint16_t i = 0; i < phnum; ++i) {
        const std::uint64_t p = phoff + 56ull * i;
        std::uint32_t type = 0;
        load l{};
        // The fields of a 64-bit program header: p_type at 0, p_offset at 8, p_vaddr at 16 and
        // p_filesz at 32.
        if (!get_at(b, p, type) || !get_at(b, p + 8, l.offset) || !get_at(b, p + 16, l.vaddr) ||
            !get_at(b, p + 32, l.filesz))
            return out;
        // Type 1 is PT_LOAD and type 2 PT_DYNAMIC. The dynamic section is found by its file
        // offset, so it needs no address translation.
        if (type == 1) loads.push_back(l);
        if (type == 2) dynamic = l.offset, dynamic_size = l.filesz;
    }
    // Turns an address into a file offset. A segment with offset 0x1000, vaddr 0x2000 and filesz
    // 0x100 maps 0x2010 to 0x1010, but 0x2100 gives nothing: memory past filesz is zero-filled and
    // has no bytes in the file. The first segment that matches wins.
    auto offset_of = [&](std::uint64_t vaddr) -> std::optional<std::uint64_t> {
        for (const auto& l : loads)
            if (vaddr >= l.vaddr && vaddr - l.vaddr < l.filesz) return l.offset + (vaddr - l.vaddr);
        return std::nullopt;
    };
    std::map<std::int64_t, std::uint64_t> tags;
    for (std::uint64_t at = dynamic; at + 16 <= dynamic + dynamic_size; at += 16) {
        std::int64_t tag = 0;
        std::uint64_t value = 0;
        if (!get_at(b, at, tag) || !get_at(b, at + 8, value) || tag == 0) break;
        // emplace does not overwrite, so a repeated tag keeps its first value.
        tags.emplace(tag, value);
    }
    // Reads st_value at 8 and st_shndx at 6 of a 24-byte entry in DT_SYMTAB (tag 6). An undefined
    // symbol, section 0, counts as 0 and is not moved by delta.
    auto symbol_value = [&](std::uint64_t sym) -> std::uint64_t {
        const auto table = offset_of(tags[6]);
        std::uint64_t value = 0;
        std::uint16_t section = 0;
        if (!table || !get_at(b, *table + 24 * sym + 8, value) ||
            !get_at(b, *table + 24 * sym + 6, section) || section == 0)
            return 0;
        return value + delta;
    };
    auto rela = [&](std::int64_t table_tag, std::int64_t size_tag) {
        const auto table = offset_of(tags[table_tag]);
        if (!tags.contains(table_tag) || !table) return;
        // A missing size tag reads as 0 and ends the loop at once. The bound by b.size() stops a
        // huge size from the file from running the loop for ages, and keeps k + 24 from wrapping.
        for (std::uint64_t k = 0; k + 24 <= tags[size_tag] && k < b.size(); k += 24) {
            std::uint64_t where = 0, info = 0;
            std::int64_t addend = 0;
            if (!get_at(b, *table + k, where) || !get_at(b, *table + k + 8, info) ||
                !get_at(b, *table + k + 16, addend))
                return;
            const auto place = offset_of(where);
            if (!place) continue;
            const auto type = static_cast<std::uint32_t>(info);
            std::uint64_t value = 0;
            // The x86-64 kinds: 8 is RELATIVE, 1 is a 64-bit symbol address plus addend, 6 and 7
            // are GLOB_DAT and JUMP_SLOT, which ignore the addend. Other kinds are passed over. A
            // negative addend works through unsigned wrap-around.
            if (type == 8)
                value = delta + static_cast<std::uint64_t>(addend);
            else if (type == 1)
                value = symbol_value(info >> 32) + static_cast<std::uint64_t>(addend);
            else if (type == 6 || type == 7)
                value = symbol_value(info >> 32);
            else
                continue;
            // Overwrites the place, since RELA entries carry their addend; the RELR entries below
            // keep it in the place and so add to it.
            if (*place + 8 <= out.size()) std::memcpy(out.data() + *place, &value, 8);
        }
    };
    rela(7, 8);   // DT_RELA, DT_RELASZ
    rela(23, 2);  // DT_JMPREL, DT_PLTRELSZ
    // DT_RELR (36) with its size in DT_RELRSZ (35). An even word is an address to relocate; an odd
    // word is a bitmap of the 63 words that follow. After 0x3000, where is 0x3008; the bitmap 0x7
    // then relocates 0x3008 and 0x3010 and moves where on by 504 bytes to 0x3200.
    if (const auto relr = offset_of(tags[36]); tags.contains(36) && relr) {
        std::uint64_t where = 0;
        for (std::uint64_t k = 0; k + 8 <= tags[35] && k < b.size(); k += 8) {
            std::uint64_t entry = 0;
            if (!get_at(b, *relr + k, entry)) break;
            if ((entry & 1) == 0) {
                if (const auto at = offset_of(entry)) add_at<std::uint64_t>(out, *at, delta);
                where = entry + 8;
                continue;
            }
            // Bit 0 only marks the word as a bitmap, so bit 1 stands for the word at where itself.
            for (unsigned bit = 1; bit < 64; ++bit)
                if ((entry >> bit) & 1)
                    if (const auto at = offset_of(where + (bit - 1) * 8))
                        add_at<std::uint64_t>(out, *at, delta);
            where += 63 * 8;
        }
    }
    return out;
}

// Like relocated_elf, it reads from b and writes to out. The dword at 0x3C leads to the PE
// signature, from which come the section count and the size of the optional header, after which
// the section table starts.
fxtest::bytes relocated_pe(const fxtest::bytes& b, std::uint64_t delta) {
    fxtest::bytes out = b;
    std::uint32_t nt = 0, reloc_rva = 0, reloc_size = 0;
    std::uint16_t count = 0, optional_size = 0;
    if (!get_at(b, 0x3C, nt) || !get_at(b, nt + 6, count) || !get_at(b, nt + 20, optional_size))
        return out;
    const std::uint64_t opt = nt + 24ull, sections = opt + optional_size;
    // In a 64-bit image the data directories start 112 bytes into the optional header, 8 bytes
    // each. Number 5 holds the base relocations, so its address is at 152 and its size at 156.
    if (!get_at(b, opt + 112 + 8 * 5, reloc_rva) || !get_at(b, opt + 116 + 8 * 5, reloc_size))
        return out;
    // Turns an RVA into a file offset. Below the size of the headers the two are equal; above it
    // the section decides: with va 0x1000 and pointer 0x200, RVA 0x1010 is at 0x210. An RVA past a
    // section's raw data has no byte in the file.
    auto offset_of = [&](std::uint64_t rva) -> std::optional<std::uint64_t> {
        std::uint32_t headers = 0;
        if (get_at(b, opt + 60, headers) && rva < headers) return rva;
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint32_t va = 0, raw = 0, pointer = 0;
            const std::uint64_t s = sections + 40ull * i;
            if (!get_at(b, s + 12, va) || !get_at(b, s + 16, raw) || !get_at(b, s + 20, pointer))
                return std::nullopt;
            if (rva >= va && rva - va < raw) return pointer + (rva - va);
        }
        return std::nullopt;
    };
    const auto table = offset_of(reloc_rva);
    if (!table) return out;
    for (std::uint64_t k = 0; k + 8 <= reloc_size;) {
        std::uint32_t page = 0, block = 0;
        // The block size includes this 8-byte header. Stopping below 8 also guarantees progress: a
        // size of 0 would leave k where it is for ever.
        if (!get_at(b, *table + k, page) || !get_at(b, *table + k + 4, block) || block < 8) break;
        for (std::uint64_t e = 8; e + 2 <= block; e += 2) {
            std::uint16_t entry = 0;
            if (!get_at(b, *table + k + e, entry)) break;
            // The low 12 bits are the offset in the page and the top 4 the kind: 0xA018 on page
            // 0x2000 moves the 64-bit value at 0x2018. Kind 3 moves 32 bits; others, such as the
            // padding kind 0, change nothing.
            const auto at = offset_of(page + (entry & 0xFFFu));
            if (!at) continue;
            if ((entry >> 12) == 10) add_at<std::uint64_t>(out, *at, delta);
            if ((entry >> 12) == 3)
                add_at<std::uint32_t>(out, *at, static_cast<std::uint32_t>(delta));
        }
        k += block;
    }
    return out;
}

// Whether the file, if its reader takes it, is one in which no relocation
// changes a byte the reader took as it is: "" when so (or when refused),
// else where.
std::string relocation_changes_a_read(const fxtest::bytes& b, bool pe, load_rules rules) {
    binfmt::image_reads reads;
    try {
        if (pe)
            binfmt::validate_pe_image_noting(b, rules, &reads);
        else
            binfmt::validate_elf_image_noting(b, rules, &reads);
    } catch (const binfmt::refusal&) {
        return "";
    }
    const std::uint64_t delta = 0x7A5A0000;
    const fxtest::bytes moved = pe ? relocated_pe(b, delta) : relocated_elf(b, delta);
    for (const auto& [offset, length] : reads.ranges)
        for (std::uint64_t i = offset; i < offset + length && i < b.size(); ++i)
            if (b[i] != moved[i])
                return "the reader took the byte at " + std::to_string(i) +
                       ", which a relocation changes";
    return "";
}

// Whatever a reader takes, the loader sees as the reader saw it: on both
// samples, on each flaw (the ones that point a relocation at what the loader
// reads among them) and on copies with random bytes changed, with and
// without the allowance for foreign libraries.
TEST(ImageCheck, NoRelocationChangesWhatTheReaderTook) {
    for (const auto* sample : {&elf_sample, &pe_sample}) {
        const bool pe = sample == &pe_sample;
        // The order explains the number in a failure message: file 0 is the sample, file k is flaw
        // k - 1 of the list for as long as that lasts, and the random copies follow.
        std::vector<fxtest::bytes> files{*sample};
        for (const auto& flaw : pe ? fxtest::pe_flaws() : fxtest::elf_flaws())
            files.push_back(fxtest::with_flaw(*sample, flaw));
        std::mt19937 random(20261219);
        std::uniform_int_distribution<std::size_t> place(0, sample->size() - 1);
        std::uniform_int_distribution<int> value(0, 255);
        for (int copy = 0; copy < 1500; ++copy) {
            fxtest::bytes b = *sample;
            // Only one byte is changed per copy: a refused copy ends without any comparison, so
            // the test gains only from copies the reader still takes.
            b[place(random)] = static_cast<std::uint8_t>(value(random));
            files.push_back(std::move(b));
        }
        for (std::size_t k = 0; k < files.size(); ++k)
            for (const bool foreign : {false, true}) {
                const std::string why =
                    relocation_changes_a_read(files[k], pe, {.allow_foreign = foreign});
                EXPECT_EQ(why, "")
                    << (pe ? "PE" : "ELF") << " file " << k << (foreign ? ", foreign allowed" : "");
            }
    }
}

// Tables whose walk would grow with the square of the file are decided by
// their shape, in one pass: a megabyte of each is refused for what it is
// (bench/bench_readers.cpp times them at 1 and 16 MiB).
TEST(ImageCheck, RefusesTablesThatWouldCostTheSquareOfTheFile) {
    const fxtest::bytes chains = fxtest::gnu_hash_shared_chain(1 << 20);
    EXPECT_NE(refusal(validate_elf_image, chains).find("buckets that share a chain"),
              std::string::npos)
        << refusal(validate_elf_image, chains);
    const fxtest::bytes versions = fxtest::version_definitions_shared_names(1 << 20);
    EXPECT_NE(refusal(validate_elf_image, versions).find("version definitions go round in circles"),
              std::string::npos)
        << refusal(validate_elf_image, versions);
    const fxtest::bytes imports = fxtest::pe_import_tables_shared(1 << 20);
    EXPECT_NE(refusal(validate_pe_image, imports)
                  .find("its import tables hold more entries than the file has room for"),
              std::string::npos)
        << refusal(validate_pe_image, imports);
}

// The library of this target as this build made it passes its reader.
TEST(ImageCheck, TakesTheBuiltLibraries) {
    for (const char* name : {"fxhsum", "fxdigest"}) {
        const fxhost::library lib = fxhost::library::load(name);
        std::ifstream in(lib.path(), std::ios::binary);
        const fxtest::bytes b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
#if defined(_WIN32)
        EXPECT_EQ(refusal(validate_pe_image, b), "") << name;
#else
        EXPECT_EQ(refusal(validate_elf_image, b), "") << name;
#endif
    }
}

}  // namespace
