// The ELF validator: an x86-64 shared object is refused unless everything the
// dynamic loader follows while it maps and relocates the file lies inside
// the file and agrees, and mcn_main and zqvercn1 are functions in its
// executable code. This part reads the header and judges the whole; the
// others, named in validate_elf.hpp, read one kind of table each.

#include "binfmt/validate_elf.hpp"

#include <string>
#include <string_view>

namespace binfmt {

namespace elf_validation {

bool is_runtime_symbol(std::string_view name) {
    for (std::string_view prefix : {"__asan_", "__ubsan_", "__tsan_", "__sanitizer_", "__sancov_",
                                    "__lsan_", "_ZTVN10__cxxabiv1"})
        if (name.substr(0, prefix.size()) == prefix) return true;
    return false;
}

entry_offsets reader::check() {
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

void reader::read_header() {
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

void reader::outside_the_segments(std::string_view what) {
    refuse(std::string(what) + " lies outside the file's loaded segments");
}

void reader::judge_contract() {
    if (rules_.allow_foreign) return;
    // An instrumented build's own libraries: the runtime's constructors and
    // references, nothing else.
    if (instrumented_build && runtime_references_ && !foreign_imports_) {
        std::erase_if(contract_, [](const contract_breach& c) { return c.runs_code_array; });
    }
    if (!contract_.empty()) detail::refuse_contract(contract_.front().what);
}

}  // namespace elf_validation

entry_offsets validate_elf_image_noting(std::span<const std::uint8_t> file, const load_rules& rules,
                                        image_reads* reads) {
    return elf_validation::reader(file, rules, reads).check();
}

entry_offsets validate_elf_image(std::span<const std::uint8_t> file, const load_rules& rules) {
    return validate_elf_image_noting(file, rules, nullptr);
}

}  // namespace binfmt
