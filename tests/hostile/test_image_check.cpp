// The readers that decide whether a file may be loaded at all, on files of
// both formats on both targets: a sample of each (fxhsum as built once for
// each target), every cut of it, and each flaw of tests/hostile/mutations.
#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "host/image_check.hpp"
#include "tests/hostile/mutations.hpp"

namespace fxtest {
extern const std::span<const std::uint8_t> sample_fxhsum_so;
extern const std::span<const std::uint8_t> sample_fxhsum_dll;
}  // namespace fxtest

namespace {

using fxhost::check_elf_image;
using fxhost::check_pe_image;
using fxhost::library_refused;
using fxhost::load_rules;

const fxtest::bytes elf_sample(fxtest::sample_fxhsum_so.begin(), fxtest::sample_fxhsum_so.end());
const fxtest::bytes pe_sample(fxtest::sample_fxhsum_dll.begin(), fxtest::sample_fxhsum_dll.end());

// The reason a reader gives for refusing b, or "" if it accepts it.
template <class Reader>
std::string refusal(Reader reader, const fxtest::bytes& b, load_rules rules = {}) {
    try {
        reader(b, rules);
    } catch (const library_refused& e) {
        return e.what();
    }
    return "";
}

TEST(ImageCheck, TakesBothSamplesWholeWithTheirEntryPoints) {
    const auto elf = check_elf_image(elf_sample, {});
    const auto pe = check_pe_image(pe_sample, {});
    EXPECT_NE(elf.mcn_main, 0u);
    EXPECT_NE(elf.mcn_main, elf.zqvercn1);
    EXPECT_NE(pe.mcn_main, 0u);
    EXPECT_NE(pe.mcn_main, pe.zqvercn1);
}

TEST(ImageCheck, EachReaderRefusesTheOtherFormat) {
    EXPECT_EQ(refusal(check_elf_image, pe_sample), "not an ELF file");
    EXPECT_EQ(refusal(check_pe_image, elf_sample), "not a PE file");
}

TEST(ImageCheck, RefusesEveryCutOfBothSamples) {
    for (const auto* sample : {&elf_sample, &pe_sample}) {
        const bool pe = sample == &pe_sample;
        for (std::size_t n = 0; n < sample->size(); ++n) {
            const fxtest::bytes cut(sample->begin(),
                                    sample->begin() + static_cast<std::ptrdiff_t>(n));
            const std::string why =
                pe ? refusal(check_pe_image, cut) : refusal(check_elf_image, cut);
            ASSERT_NE(why, "") << (pe ? "PE" : "ELF") << " sample cut to " << n
                               << " bytes was taken";
        }
    }
}

// What breaks only the library contract is loaded when the rules allow a
// foreign library; every other flaw is refused whatever the rules.
bool breaks_only_the_contract(const std::string& flaw) {
    return flaw == "entry-point-code" || flaw == "initialiser" || flaw == "needed" ||
           flaw == "init-array-empty" || flaw == "init-array-unsized";
}

TEST(ImageCheck, RefusesEveryFlawOfBothFormats) {
    for (const auto* flaws : {&fxtest::pe_flaws(), &fxtest::elf_flaws()}) {
        const bool pe = flaws == &fxtest::pe_flaws();
        for (const auto& flaw : *flaws) {
            SCOPED_TRACE(flaw);
            const fxtest::bytes b = fxtest::with_flaw(pe ? pe_sample : elf_sample, flaw);
            const auto reader = pe ? check_pe_image : check_elf_image;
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
    struct expected {
        const char* flaw;
        bool pe;
        const char* reason;
    };
    for (const auto& e : {
             expected{"export-dir-out", true, "its data directory 0 lies outside the image"},
             expected{"names-huge", true, "counts more entries"},
             expected{"first-name-out", true, "an export's name lies outside the image"},
             expected{"entry-outside", true, "an export lies outside the image"},
             expected{"entry-in-data", true, "its export mcn_main is not code"},
             expected{"import-name-out", true, "an imported DLL's name lies outside the image"},
             expected{"entry-point-code", true, "its DLL entry runs code of its own"},
             expected{"reloc-into-entry", true, "a relocation writes into its code"},
             expected{"reloc-into-exports", true,
                      "a relocation writes into its data directory 0, which the loader reads"},
             expected{"reloc-highlow", true, "a kind a 64-bit image cannot have (3)"},
             expected{"dynamic-out", false, "the dynamic section lies outside the file"},
             expected{"gnu-hash-no-buckets", false, "the GNU hash table has a wrong shape"},
             expected{"reloc-out", false, "a relocation writes outside the writable segments"},
             expected{"initialiser", false, "it runs an initialiser when it is loaded"},
             expected{"needed", false, "it needs another library (fxhsum.so)"},
             expected{"init-array-empty", false, "it runs initialisers when it is loaded"},
             expected{"init-array-unsized", false, "it runs initialisers when it is loaded"},
             expected{"reloc-into-dynamic", false,
                      "a relocation writes into the dynamic section, which the loader reads"},
             expected{"gnu-hash-shared-chain", false,
                      "the GNU hash table has buckets that share a chain"},
         }) {
        const fxtest::bytes b = fxtest::with_flaw(e.pe ? pe_sample : elf_sample, e.flaw);
        const std::string why = refusal(e.pe ? check_pe_image : check_elf_image, b);
        EXPECT_NE(why.find(e.reason), std::string::npos) << e.flaw << ": " << why;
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
            for (const auto reader : {check_elf_image, check_pe_image}) {
                for (const bool foreign : {false, true}) {
                    try {
                        reader(b, {.allow_foreign = foreign});
                    } catch (const library_refused&) {
                    } catch (const std::exception& e) {
                        FAIL() << "copy " << copy << ": " << e.what();
                    }
                }
            }
        }
    }
}

// The library of this target as this build made it passes its reader.
TEST(ImageCheck, TakesTheBuiltLibraries) {
    for (const char* name : {"fxhsum", "fxdigest"}) {
        const fxhost::library lib = fxhost::library::load(name);
        std::ifstream in(lib.path(), std::ios::binary);
        const fxtest::bytes b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
#if defined(_WIN32)
        EXPECT_EQ(refusal(check_pe_image, b), "") << name;
#else
        EXPECT_EQ(refusal(check_elf_image, b), "") << name;
#endif
    }
}

}  // namespace
