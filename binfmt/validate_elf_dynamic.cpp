// The ELF validator's dynamic section: the tags it knows, the string and
// symbol tables they name, and what the loader would run or load with the
// file.

#include <algorithm>
#include <string>
#include <string_view>

#include "binfmt/validate_elf.hpp"

namespace binfmt::elf_validation {

namespace {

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

// The list has a fixed length, so checking the tags of a whole dynamic section stays linear in the
// number of entries.
constexpr bool known_tag(std::int64_t tag) {
    return std::ranges::find(known_tags, tag) != std::ranges::end(known_tags);
}

}  // namespace

// The value of a tag that may appear once; 0 when absent.
std::uint64_t reader::once(std::int64_t tag, bool* present) const {
    std::uint64_t value = 0;
    // The scan doesn't stop at the first match, because a second entry with the tag must be found
    // and refused: the loader might go by a different one than this reader.
    int seen = 0;
    for (const auto& d : dynamic_)
        if (d.tag == tag) {
            value = d.value;
            ++seen;
        }
    if (seen > 1)
        refuse("its dynamic section repeats the entry " + hex(static_cast<std::uint64_t>(tag)));
    // Lets a caller tell an absent tag from one whose value is 0, since both return 0.
    if (present) *present = seen == 1;
    return value;
}

void reader::outside_the_strings(std::uint64_t offset, std::string_view what) const {
    // string_at comes here for two reasons, told apart by the offset: with a table of 22 bytes,
    // offset 22 starts outside it, while a smaller one starts inside but its text finds no end
    // there.
    if (offset >= strsz_) refuse(std::string(what) + " lies outside the string table");
    refuse(std::string(what) + " runs past the string table");
}

void reader::read_dynamic() {
    for (const auto& d : dynamic_) {
        if (!known_tag(d.tag))
            refuse("its dynamic section has an entry this host does not know (" +
                   hex(static_cast<std::uint64_t>(d.tag)) + ")");
    }
    // Must come before the entries are judged: string_at needs strtab_ and strsz_, and while
    // strsz_ is still 0 it would refuse every name.
    read_string_and_symbol_tables();
    // Breaches are kept in the order found and judge_contract reports the first, so a needed
    // library is named before an initialiser.
    for (const auto& d : dynamic_) judge_dynamic_entry(d);
    check_code_table(dt_init, 0, "an initialiser");
    check_code_table(dt_init_array, dt_init_arraysz, "initialisers");
    check_code_table(dt_preinit_array, dt_preinit_arraysz, "initialisers");
    check_code_table(dt_fini, 0, "a finaliser");
    check_code_table(dt_fini_array, dt_fini_arraysz, "finalisers");
    bool have_got = false;
    const std::uint64_t got = once(dt_pltgot, &have_got);
    // 24 bytes are the three 8-byte entries that x86-64 reserves at the start of this table.
    if (have_got && !segment_holding(got, 24))
        refuse("its global offset table lies outside the loaded segments");
}

void reader::read_string_and_symbol_tables() {
    bool have_strtab = false, have_symtab = false;
    const std::uint64_t strtab_at = once(dt_strtab, &have_strtab);
    // A missing size reads as 0 and ends in a refusal below, as an empty table does.
    strsz_ = once(dt_strsz);
    const std::uint64_t symtab_at = once(dt_symtab, &have_symtab);
    if (!have_strtab || !have_symtab) refuse("it has no dynamic symbol or string table");
    // This also refuses a file without the entry, which reads as 0.
    if (once(dt_syment) != sizeof(elf::symbol)) refuse("its symbol records have a wrong size");
    strtab_ = file_offset(strtab_at, strsz_, "the string table");
    if (strsz_ == 0) refuse("its string table is empty");
    // Takes the address in the image, not the file offset in strtab_, because relocations are
    // judged by the addresses they write to.
    loader_reads(strtab_at, strsz_, "the string table");
    // Only the first record is checked here, as no dynamic tag gives the number of symbols.
    symtab_ = file_offset(symtab_at, sizeof(elf::symbol), "the symbol table");
}

// What one entry asks of the loader beyond mapping the file.
void reader::judge_dynamic_entry(const elf::dyn& d) {
    switch (d.tag) {
        case dt_needed:
            // A breach is only recorded, and allow_foreign may excuse it; a name outside the
            // string table is refused at once under either rule.
            breach("it needs another library (" +
                   detail::shown_name(string_at(d.value, "a needed library's name")) + ")");
            break;
        case dt_soname:
            // Called only for its refusal; the name itself is not used, and having one breaks no
            // contract.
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
            // Refused outright rather than recorded, so allow_foreign does not let a program
            // through.
            if (d.value & df_1_pie) refuse("it is a program, not a library");
            break;
        default:
            break;
    }
}

// An initialiser or finaliser: a function (size 0) or an array of them.
void reader::check_code_table(std::int64_t tag, std::int64_t size_tag, std::string_view what) {
    bool present = false;
    const std::uint64_t at = once(tag, &present);
    // A size_tag of 0 marks a single function. An array whose size entry is missing also gets size
    // 0, and must then still have room for one 8-byte pointer; a size of 12 is refused, being no
    // multiple of 8.
    const std::uint64_t size = size_tag ? once(size_tag) : 0;
    if (!present) return;
    if (size_tag) {
        // An array counts whatever its size says: the size may be missing,
        // or be changed by a relocation after this reading.
        if (size % 8 != 0 || !segment_holding(at, std::max<std::uint64_t>(size, 8)))
            refuse("its table of " + std::string(what) + " lies outside the loaded segments");
    } else {
        // The entry's value is the address of the function itself, so the segment holding its
        // first byte must be executable.
        const elf::segment* s = segment_holding(at, 1);
        if (!s || !(s->flags & pf_x)) refuse("its " + std::string(what) + " is not in its code");
    }
    // Reached for an array of size 0 too. The last argument marks arrays, which judge_contract may
    // forgive in an instrumented build; a single initialiser or finaliser stays a breach there.
    breach("it runs " + std::string(what) +
               (tag == dt_fini || tag == dt_fini_array ? " when it is unloaded"
                                                       : " when it is loaded"),
           size_tag != 0);
}

}  // namespace binfmt::elf_validation
