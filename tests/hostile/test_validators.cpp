// The readers that decide whether a file may be loaded at all, on files of
// both formats on both targets: a sample of each (fxhsum as built once for
// each target), every cut of it, and each flaw of tests/hostile/mutations.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "binfmt/address_map.hpp"
#include "binfmt/byte_view.hpp"
#include "binfmt/elf.hpp"
#include "binfmt/pe.hpp"
#include "binfmt/testing/worst_cases.hpp"
#include "binfmt/validate.hpp"
#include "frame/identity.hpp"
#include "host/loader/loader.hpp"
#include "tests/hostile/flaws.hpp"
#include "tests/hostile/mutations.hpp"

namespace fxtest {
extern const std::span<const std::uint8_t> sample_fxhsum_so;
extern const std::span<const std::uint8_t> sample_fxhsum_dll;
}  // namespace fxtest

namespace {

using binfmt::load_rules;
using binfmt::validate_elf_image;
using binfmt::validate_pe_image;
namespace elf = binfmt::elf;
namespace pe = binfmt::pe;

const fxtest::bytes elf_sample(fxtest::sample_fxhsum_so.begin(), fxtest::sample_fxhsum_so.end());
const fxtest::bytes pe_sample(fxtest::sample_fxhsum_dll.begin(), fxtest::sample_fxhsum_dll.end());

// The kind a refusal's text says it is: the loader words its error by the
// kind, and people read the text.
binfmt::refusal_kind kind_of_text(std::string_view why) {
    if (why.starts_with("is not a function library: "))
        return binfmt::refusal_kind::not_a_function_library;
    if (why.starts_with("it breaks the library contract: "))
        return binfmt::refusal_kind::breaks_contract;
    return binfmt::refusal_kind::malformed;
}

// The reason a reader gives for refusing b, or "" if it accepts it; a
// failure where the refusal's kind is not the one its text says.
template <class Reader>
std::string refusal(Reader reader, const fxtest::bytes& b, load_rules rules = {}) {
    try {
        reader(b, rules);
    } catch (const binfmt::refusal& e) {
        EXPECT_EQ(e.kind, kind_of_text(e.what())) << e.what();
        return e.what();
    }
    return "";
}

TEST(Validators, TakesBothSamplesWholeWithTheirEntryPoints) {
    const auto elf = validate_elf_image(elf_sample, {});
    const auto pe = validate_pe_image(pe_sample, {});
    EXPECT_NE(elf.mcn_main, 0u);
    EXPECT_NE(elf.mcn_main, elf.zqvercn1);
    EXPECT_NE(pe.mcn_main, 0u);
    EXPECT_NE(pe.mcn_main, pe.zqvercn1);
}

// The samples were built before the libraries took the project's own
// identification texts; those were written into their bytes since, at the
// same places, so a sample says nothing that a library of today would not.
TEST(Validators, SamplesCarryTheProjectsIdentificationTexts) {
    const auto holds = [](const fxtest::bytes& b, std::string_view text) {
        return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
    };
    for (const std::string_view text :
         {std::string_view(fx::identity::release_id), std::string_view(fx::identity::release_long),
          std::string_view(fx::identity::branches), std::string_view(fx::identity::notice)}) {
        EXPECT_TRUE(holds(elf_sample, text)) << "ELF sample lacks \"" << text << '"';
        EXPECT_TRUE(holds(pe_sample, text)) << "PE sample lacks \"" << text << '"';
    }
}

TEST(Validators, EachReaderRefusesTheOtherFormat) {
    EXPECT_EQ(refusal(validate_elf_image, pe_sample), "not an ELF file");
    EXPECT_EQ(refusal(validate_pe_image, elf_sample), "not a PE file");
}

TEST(Validators, RefusesEveryCutOfBothSamples) {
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
    return flaw == "entry-point-code" || flaw == "initialiser" || flaw == "needed" ||
           flaw == "reloc-into-entry" || flaw == "init-array-empty" || flaw == "init-array-unsized";
}

TEST(Validators, RefusesEveryFlawOfBothFormats) {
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

TEST(Validators, NamesWhatIsWrong) {
    for (const auto& e : fxtest::flaw_list::all) {
        if (*e.reason == '\0') continue;
        const bool pe = e.of == fxtest::flaw_list::pe;
        const fxtest::bytes b = fxtest::with_flaw(pe ? pe_sample : elf_sample, e.name);
        const std::string why = refusal(pe ? validate_pe_image : validate_elf_image, b);
        EXPECT_NE(why.find(e.reason), std::string::npos) << e.name << ": " << why;
    }
}

// Random bytes changed anywhere in either sample: each reader takes the copy
// or refuses it (with the kind its text says), and never fails otherwise (an
// allocation sized by a count from the file, say); under the sanitizers,
// never reads out of bounds.
TEST(Validators, EndsEveryChangedCopyInATakeOrARefusal) {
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
                    } catch (const binfmt::refusal& e) {
                        ASSERT_EQ(e.kind, kind_of_text(e.what())) << "copy " << copy;
                    } catch (const std::exception& e) {
                        FAIL() << "copy " << copy << ": " << e.what();
                    }
                }
            }
        }
    }
}

// The lookups the validators, the mutator and the audit share, on segments
// and sections given out of order: the file offset of a range lies in the
// file-backed part of one segment or section (or in a PE file's headers),
// and what memory holds reaches past it.
TEST(AddressMaps, FindTheOneSegmentOrSectionThatHoldsARange) {
    const binfmt::elf_loads loads(
        std::vector<elf::segment>{{elf::pt_load, 6, 0x3000, 0x5000, 0x5000, 0x100, 0x800, 0x1000},
                                  {elf::pt_load, 5, 0, 0, 0, 0x2000, 0x2000, 0x1000}});
    struct elf_case {
        std::uint64_t vaddr, size;
        std::optional<std::uint64_t> offset;
        bool held;
    };
    for (const auto& c : {elf_case{0, 1, 0, true}, elf_case{0x1FFF, 1, 0x1FFF, true},
                          elf_case{0x1FFF, 2, std::nullopt, false},
                          elf_case{0x2000, 1, std::nullopt, false},  // between the two
                          elf_case{0x5010, 8, 0x3010, true},
                          elf_case{0x5100, 1, std::nullopt, true},  // not backed by the file
                          elf_case{0x57FF, 2, std::nullopt, false}}) {
        SCOPED_TRACE(c.vaddr);
        EXPECT_EQ(loads.file_offset(c.vaddr, c.size), c.offset);
        EXPECT_EQ(loads.holding(c.vaddr, c.size) != nullptr, c.held);
    }
    const auto section = [](std::uint32_t rva, std::uint32_t in_memory, std::uint32_t in_file,
                            std::uint32_t at) {
        pe::section_header s{};
        s.virtual_address = rva;
        s.virtual_size = in_memory;
        s.size_of_raw_data = in_file;
        s.pointer_to_raw_data = at;
        return s;
    };
    // The second has no size in memory: its size in the file stands for it.
    const binfmt::pe_sections sections(
        {section(0x2000, 0, 0x200, 0x600), section(0x1000, 0x300, 0x200, 0x400)}, 0x400);
    struct pe_case {
        std::uint64_t rva, size;
        std::optional<std::uint64_t> offset;
        std::optional<std::uint32_t> held_by;
    };
    for (const auto& c :
         {pe_case{0x3FF, 1, 0x3FF, std::nullopt},  // the headers
          pe_case{0x3FF, 2, std::nullopt, std::nullopt}, pe_case{0x1000, 0x200, 0x400, 0x1000},
          pe_case{0x1200, 1, std::nullopt, 0x1000},  // past the file's bytes
          pe_case{0x1300, 1, std::nullopt, std::nullopt}, pe_case{0x21FF, 1, 0x7FF, 0x2000},
          pe_case{0x2200, 1, std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.rva);
        EXPECT_EQ(sections.file_offset(c.rva, c.size), c.offset);
        const pe::section_header* s = sections.holding(c.rva, c.size);
        EXPECT_EQ(s ? std::optional(s->virtual_address) : std::nullopt, c.held_by);
    }
}

// What the system's loader writes into an image: every relocation applied,
// for a base moved by `delta`, to a copy of the file (where the file holds
// the place). Written from the formats, apart from the validators: only
// their view of the bytes and their address lookups are shared.
template <class T>
bool get_at(const fxtest::bytes& b, std::uint64_t at, T& v) {
    const binfmt::byte_view file(b);
    if (!file.has(at, sizeof v)) return false;
    v = file.at<T>(at);
    return true;
}
template <class T>
void add_at(fxtest::bytes& b, std::uint64_t at, T delta) {
    T v{};
    if (!get_at(b, at, v)) return;
    v = static_cast<T>(v + delta);
    std::memcpy(b.data() + at, &v, sizeof v);
}

// The dynamic entries of an ELF file, first of each tag; none where its
// headers do not read.
std::map<std::int64_t, std::uint64_t> dynamic_tags(const fxtest::bytes& b) {
    std::map<std::int64_t, std::uint64_t> tags;
    elf::header h{};
    if (!get_at(b, 0, h)) return tags;
    for (std::uint16_t i = 0; i < h.phnum; ++i) {
        elf::segment l{};
        if (!get_at(b, h.phoff + sizeof l * i, l)) return {};
        if (l.type != elf::pt_dynamic) continue;
        for (std::uint64_t at = l.offset; at + sizeof(elf::dyn) <= l.offset + l.filesz;
             at += sizeof(elf::dyn)) {
            elf::dyn d{};
            if (!get_at(b, at, d) || d.tag == elf::dt_null) break;
            tags.emplace(d.tag, d.value);
        }
    }
    return tags;
}

// An ELF file's RELA and RELR tables applied to out.
class elf_relocator {
public:
    elf_relocator(const fxtest::bytes& b, std::uint64_t delta)
        : b_(b),
          delta_(delta),
          loads_(binfmt::elf_loads::of(binfmt::byte_view(b))),
          tags_(dynamic_tags(b)) {}

    void rela(fxtest::bytes& out, std::int64_t table_tag, std::int64_t size_tag) {
        const auto table = offset_of(tags_[table_tag]);
        if (!tags_.contains(table_tag) || !table) return;
        for (std::uint64_t k = 0; k + sizeof(elf::rela) <= tags_[size_tag] && k < b_.size();
             k += sizeof(elf::rela)) {
            elf::rela r{};
            if (!get_at(b_, *table + k, r)) return;
            const auto place = offset_of(r.offset);
            const auto value = value_of(r);
            if (place && value && *place + 8 <= out.size())
                std::memcpy(out.data() + *place, &*value, 8);
        }
    }

    void relr(fxtest::bytes& out) {
        const auto relr = offset_of(tags_[elf::dt_relr]);
        if (!tags_.contains(elf::dt_relr) || !relr) return;
        std::uint64_t where = 0;
        for (std::uint64_t k = 0; k + 8 <= tags_[elf::dt_relrsz] && k < b_.size(); k += 8) {
            std::uint64_t entry = 0;
            if (!get_at(b_, *relr + k, entry)) break;
            if ((entry & 1) == 0) {
                if (const auto at = offset_of(entry)) add_at<std::uint64_t>(out, *at, delta_);
                where = entry + 8;
                continue;
            }
            for (unsigned bit = 1; bit < 64; ++bit)
                if ((entry >> bit) & 1)
                    if (const auto at = offset_of(where + (bit - 1) * 8))
                        add_at<std::uint64_t>(out, *at, delta_);
            where += 63 * 8;
        }
    }

private:
    std::optional<std::uint64_t> offset_of(std::uint64_t vaddr) const {
        return loads_.file_offset(vaddr);
    }
    std::uint64_t symbol_value(std::uint64_t sym) {
        const auto table = offset_of(tags_[elf::dt_symtab]);
        elf::symbol symbol{};
        if (!table || !get_at(b_, *table + sizeof symbol * sym, symbol) ||
            symbol.shndx == elf::shn_undef)
            return 0;
        return symbol.value + delta_;
    }
    // What the loader writes for r; nothing for a kind it does not apply.
    std::optional<std::uint64_t> value_of(const elf::rela& r) {
        const auto type = static_cast<std::uint32_t>(r.info);
        const auto addend = static_cast<std::uint64_t>(r.addend);
        if (type == elf::r_relative) return delta_ + addend;
        if (type == elf::r_64) return symbol_value(r.info >> 32) + addend;
        if (type == elf::r_glob_dat || type == elf::r_jump_slot) return symbol_value(r.info >> 32);
        return std::nullopt;
    }

    const fxtest::bytes& b_;
    std::uint64_t delta_;
    binfmt::elf_loads loads_;
    std::map<std::int64_t, std::uint64_t> tags_;
};

fxtest::bytes relocated_elf(const fxtest::bytes& b, std::uint64_t delta) {
    fxtest::bytes out = b;
    elf_relocator relocator(b, delta);
    relocator.rela(out, elf::dt_rela, elf::dt_relasz);
    relocator.rela(out, elf::dt_jmprel, elf::dt_pltrelsz);
    relocator.relr(out);
    return out;
}

fxtest::bytes relocated_pe(const fxtest::bytes& b, std::uint64_t delta) {
    fxtest::bytes out = b;
    pe::dos_header dos{};
    pe::nt_headers nt{};
    if (!get_at(b, 0, dos) || !get_at(b, dos.new_header, nt)) return out;
    const auto [reloc_rva, reloc_size] = nt.directories[pe::dir_basereloc];
    const auto sections = binfmt::pe_sections::of(binfmt::byte_view(b));
    const auto table = sections.file_offset(reloc_rva);
    if (!table) return out;
    for (std::uint64_t k = 0; k + sizeof(pe::relocation_block) <= reloc_size;) {
        pe::relocation_block r{};
        if (!get_at(b, *table + k, r) || r.block_size < sizeof r) break;
        const auto [page, block] = r;
        for (std::uint64_t e = sizeof r; e + 2 <= block; e += 2) {
            std::uint16_t entry = 0;
            if (!get_at(b, *table + k + e, entry)) break;
            const auto at = sections.file_offset(page + (entry & 0xFFFu));
            if (!at) continue;
            if ((entry >> 12) == pe::rel_dir64) add_at<std::uint64_t>(out, *at, delta);
            if ((entry >> 12) == pe::rel_highlow)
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
TEST(Validators, NoRelocationChangesWhatTheReaderTook) {
    for (const auto* sample : {&elf_sample, &pe_sample}) {
        const bool pe = sample == &pe_sample;
        std::vector<fxtest::bytes> files{*sample};
        for (const auto& flaw : pe ? fxtest::pe_flaws() : fxtest::elf_flaws())
            files.push_back(fxtest::with_flaw(*sample, flaw));
        std::mt19937 random(20261219);
        std::uniform_int_distribution<std::size_t> place(0, sample->size() - 1);
        std::uniform_int_distribution<int> value(0, 255);
        for (int copy = 0; copy < 1500; ++copy) {
            fxtest::bytes b = *sample;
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
TEST(Validators, RefusesTablesThatWouldCostTheSquareOfTheFile) {
    const fxtest::bytes chains = binfmt::worst_cases::gnu_hash_shared_chain(1 << 20);
    EXPECT_NE(refusal(validate_elf_image, chains).find("buckets that share a chain"),
              std::string::npos)
        << refusal(validate_elf_image, chains);
    const fxtest::bytes versions = binfmt::worst_cases::version_definitions_shared_names(1 << 20);
    EXPECT_NE(refusal(validate_elf_image, versions).find("version definitions go round in circles"),
              std::string::npos)
        << refusal(validate_elf_image, versions);
    const fxtest::bytes imports = binfmt::worst_cases::pe_import_tables_shared(1 << 20);
    EXPECT_NE(refusal(validate_pe_image, imports)
                  .find("its import tables hold more entries than the file has room for"),
              std::string::npos)
        << refusal(validate_pe_image, imports);
}

// Segment lookups among as many segments as a file can name, and notes that
// every note header names again, at 16 MiB: each file is walked whole (it is
// refused only at the end, for having no code) in one pass. The bound is
// for a busy machine under the sanitizers; bench/bench_readers.cpp times
// them.
TEST(Validators, DecidesEach16MiBWorstCaseInOnePass) {
    struct worst_case {
        const char* name;
        fxtest::bytes (*make)(std::size_t);
    };
    for (const worst_case c :
         {worst_case{"relocations", binfmt::worst_cases::small_loads_with_relocations},
          worst_case{"hash chain", binfmt::worst_cases::small_loads_with_hash_chain},
          worst_case{"notes", binfmt::worst_cases::notes_named_again}}) {
        const fxtest::bytes file = c.make(16 << 20);
        const auto start = std::chrono::steady_clock::now();
        const std::string why = refusal(validate_elf_image, file);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_NE(why.find("its mcn_main does not lie in its code"), std::string::npos)
            << c.name << ": " << why;
        EXPECT_LT(took.count(), 5.0) << c.name;
    }
}

// The library of this target as this build made it passes its reader.
TEST(Validators, TakesTheBuiltLibraries) {
    for (const char* name : {"fxhsum", "fxdigest"}) {
        const standin::library lib = standin::library::load(name);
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
