// The ELF validator's reader, shared by its parts, each of which reads one
// kind of table: the header (validate_elf.cpp), the segments
// (validate_elf_segments.cpp), the notes (validate_elf_notes.cpp), the
// dynamic section (validate_elf_dynamic.cpp), the hash tables
// (validate_elf_hash.cpp), the symbols and versions
// (validate_elf_symbols.cpp) and the relocations
// (validate_elf_relocations.cpp). Private to binfmt.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binfmt/address_map.hpp"
#include "binfmt/byte_view.hpp"
#include "binfmt/elf.hpp"
#include "binfmt/refuse.hpp"
#include "binfmt/validate.hpp"

namespace binfmt::elf_validation {

using namespace binfmt::elf;
using detail::hex;
using detail::refuse;

// Instrumented builds (sanitizers, fuzzing coverage) give the libraries
// module constructors and references to the sanitizer runtime; such a build
// of the validator accepts exactly that much in a file that references the
// runtime. Set by the build.
#if defined(FX_INSTRUMENTED_BUILD)
inline constexpr bool instrumented_build = true;
#else
inline constexpr bool instrumented_build = false;
#endif

// Names the sanitizers' and coverage runtimes give their entry points, and
// the C++ runtime's type-information tables that UBSan's function checks
// refer to.
bool is_runtime_symbol(std::string_view name);

class reader {
public:
    reader(std::span<const std::uint8_t> file, const load_rules& rules, image_reads* reads)
        : f_(file, reads), rules_(rules) {}

    entry_offsets check();

private:
    byte_view f_;
    const load_rules& rules_;
    elf::header h_{};
    elf_loads loads_;
    std::vector<elf::section> sections_;
    std::vector<elf::dyn> dynamic_;
    std::uint64_t strtab_ = 0, strsz_ = 0, symtab_ = 0, nsyms_ = 0;
    // What breaks the library contract, in the order found; an instrumented
    // build's own libraries may run the constructors and destructors its
    // runtime puts in their arrays of initialisers and finalisers.
    struct contract_breach {
        std::string what;
        bool runs_code_array = false;
    };
    std::vector<contract_breach> contract_;
    bool runtime_references_ = false;  // symbols of a sanitizer runtime
    bool foreign_imports_ = false;     // any other undefined symbol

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

    void breach(std::string what, bool runs_code_array = false) {
        contract_.push_back({std::move(what), runs_code_array});
    }
    void judge_contract();

    // validate_elf.cpp: the header, and where the image's bytes lie. The
    // lookups every table entry goes through are inline, their refusals
    // out of line.
    void read_header();
    // The offset in the file of [vaddr, vaddr + size), which must lie in the
    // file-backed part of one loaded segment.
    std::uint64_t file_offset(std::uint64_t vaddr, std::uint64_t size,
                              std::string_view what) const {
        if (const auto at = loads_.file_offset(vaddr, size)) return *at;
        outside_the_segments(what);
    }
    [[noreturn, gnu::cold]] static void outside_the_segments(std::string_view what);
    const elf::segment* segment_holding(std::uint64_t vaddr, std::uint64_t size) const {
        return loads_.holding(vaddr, size);
    }

    // validate_elf_segments.cpp: the program headers and section headers.
    void read_segments();
    void read_loads(const std::vector<elf::segment>& all);
    void check_load(const elf::segment& s, const std::vector<elf::segment>& before) const;
    void read_other_segments(const std::vector<elf::segment>& all);
    void within_load(const elf::segment& s, std::string_view what) const;
    void read_dynamic_segment(const elf::segment& s);
    void check_phdr_segment(const elf::segment& s, int& phdrs) const;
    static bool shares_a_page(const elf::segment& before, const elf::segment& after);
    void writable_dynamic(const elf::segment& dynamic) const;
    void read_sections();
    static bool is_null_section(const elf::section& s) {
        return s.type == 0 && s.size == 0 && s.name == 0;
    }

    // validate_elf_notes.cpp
    static std::uint64_t note_alignment(const elf::segment& s) { return s.align >= 8 ? 8 : 4; }
    void check_all_notes(std::vector<elf::segment> notes);
    void check_notes(const elf::segment& s);

    // validate_elf_dynamic.cpp: the dynamic section's entries.
    std::uint64_t once(std::int64_t tag, bool* present = nullptr) const;
    std::string_view string_at(std::uint64_t offset, std::string_view what) const {
        if (offset < strsz_)
            if (auto t = f_.text(strtab_ + offset, strtab_ + strsz_)) return *t;
        outside_the_strings(offset, what);
    }
    [[noreturn, gnu::cold]] void outside_the_strings(std::uint64_t offset,
                                                     std::string_view what) const;
    void read_dynamic();
    void read_string_and_symbol_tables();
    void judge_dynamic_entry(const elf::dyn& d);
    void check_code_table(std::int64_t tag, std::int64_t size_tag, std::string_view what);

    // validate_elf_hash.cpp
    void read_hash_tables();
    std::uint64_t read_sysv_hash(std::uint64_t vaddr);
    std::uint64_t read_gnu_hash(std::uint64_t vaddr);

    // validate_elf_symbols.cpp: the symbols, their versions, the entry points.
    elf::symbol symbol(std::uint64_t i) const {
        return f_.at<elf::symbol>(symtab_ + i * sizeof(elf::symbol));
    }
    void read_symbols();
    void judge_undefined_symbol(std::string_view name);
    void judge_defined_symbol(const elf::symbol& s, std::string_view name);
    // Every version record read is one more of the file's bytes: records
    // that name the same ones again would cost more than the file is long.
    struct version_walk {
        std::uint64_t budget;
        std::uint64_t highest = 1;  // 0 and 1: local and global
        void spend(std::string_view what);
    };
    void read_versions();
    void read_version_definitions(version_walk& walk);
    void read_version_needs(version_walk& walk);
    void read_symbol_versions(std::uint64_t highest);
    std::uint64_t find_entry(std::string_view wanted) const;
    const elf::symbol* defined_once(std::string_view wanted, elf::symbol& keep) const;

    // validate_elf_relocations.cpp: the relocations, and what they may not
    // change.
    void loader_reads(std::uint64_t vaddr, std::uint64_t size, std::string_view what);
    void index_loader_ranges();
    const loader_range* loader_range_at(std::uint64_t vaddr) const;
    void read_relocations();
    bool runtime_reference(std::uint64_t sym) const;
    void writable_target(std::uint64_t vaddr) const;
    void relocation_table(std::uint64_t vaddr, std::uint64_t size, std::uint64_t relative = 0);
    void judge_relocation_kind(std::uint32_t type, std::uint64_t sym);
    void relr_table(std::uint64_t vaddr, std::uint64_t size);
};

}  // namespace binfmt::elf_validation
