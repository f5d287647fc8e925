// fx_audit: reads a built library and reports the mitigations it carries,
// the way a security review's binary analyser does; exits 1 when one is
// missing.
//
//   fx_audit FILE...                     audit each file
//   fx_audit --only MARK,... FILE...     audit each file for those marks only
//   fx_audit --carried FILE...           audit each file (a program) for the
//                                        marks it claims: guard_cf,
//                                        load_config and guard_table where
//                                        GUARD_CF or the load configuration
//                                        claims the guard, cet_compat where
//                                        it claims CET_COMPAT; aslr_nx,
//                                        relocated, unwind and checksum
//                                        always
//   fx_audit --symbols-of BUILT FILE     audit FILE, a stripped copy of BUILT,
//                                        taking names from BUILT's symbol table
//   fx_audit --without MARK FILE COPY    write COPY: FILE with that mark taken
//                                        away, to show that the audit sees it
//
// Windows (PE32+):
//   guard_cf     GUARD_CF in DllCharacteristics
//   load_config  a load configuration with both guard routine pointers and
//                the flags "instrumented" and "function table present"
//   guard_table  every code address stored in the image's data (every base
//                relocation that lands in code), every one its code takes
//                (a RIP-relative lea of code), every export and the entry
//                point is in the guard function table
//   guard_exact  the table holds nothing else: neither default guard
//                routine (the dispatch routine jumps wherever rax says) nor
//                any code that the image does not hand out
//   cet_compat   the debug directory's extended DLL characteristics entry
//                (type 20) with CET_COMPAT
//   stack_guard  the code reads the stack guard variable
//   aslr_nx      DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT, base relocations,
//                no section both writable and executable
//   relocated    every address-shaped value outside the code (8 bytes,
//                aligned, inside the image) has a base relocation, so that
//                it is still right wherever the loader puts the image
//   unwind       an exception directory (unwind information), so that
//                Windows can unwind through the library's frames
//   checksum     the header's CheckSum is the file's
// Linux (ELF64):
//   ibt_shstk    the GNU property note says IBT and SHSTK
//   endbr        every code address stored in the image's data (every
//                relative relocation that lands in code), every one its code
//                takes and every exported function starts with endbr64
//   stack_guard  the code reads the thread's canary at %fs:0x28
//   relro_now    RELRO, BIND_NOW, a non-executable stack, no segment both
//                writable and executable
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "binfmt/elf.hpp"
#include "binfmt/pe.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

struct bad_file : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <typename T>
T read_at(const bytes& file, std::uint64_t offset) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) {
        throw bad_file("truncated at offset " + std::to_string(offset));
    }
    T value;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

template <typename T>
void write_at(bytes& file, std::uint64_t offset, T value) {
    (void)read_at<T>(file, offset);  // bounds
    std::memcpy(file.data() + offset, &value, sizeof(T));
}

bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw bad_file("cannot read " + path);
    }
    return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const bytes& file) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    if (!out) {
        throw bad_file("cannot write " + path);
    }
}

// What an audit found: one line for each mark, passed or not.
struct report {
    std::map<std::string, std::string> failures;  // mark -> why
    std::map<std::string, std::string> notes;     // mark -> what was looked at
    std::vector<std::string> marks;
    std::set<std::string> claimed;  // what the file says of itself (--carried)

    void check(const std::string& mark, bool ok, const std::string& why) {
        if (std::find(marks.begin(), marks.end(), mark) == marks.end()) {
            marks.push_back(mark);
        }
        if (!ok && !failures.contains(mark)) {
            failures[mark] = why;
        }
    }
};

// ---------------------------------------------------------------- PE32+

namespace pe = binfmt::pe;
using pe::dir_basereloc;
using pe::dir_debug;
using pe::dir_exception;
using pe::dir_export;
using pe::dir_load_config;
using pe::dll_dynamic_base;
using pe::dll_guard_cf;
using pe::dll_high_entropy_va;
using pe::dll_nx_compat;
using pe::guard_cf_function_table_present;
using pe::guard_cf_instrumented;
constexpr std::uint32_t scn_execute = pe::scn_mem_execute;
constexpr std::uint32_t scn_write = pe::scn_mem_write;
// Where the load configuration holds what the audit reads.
constexpr std::uint64_t lc_check_pointer =
    offsetof(pe::load_config_directory, guard_cf_check_function_pointer);
constexpr std::uint64_t lc_dispatch_pointer =
    offsetof(pe::load_config_directory, guard_cf_dispatch_function_pointer);
constexpr std::uint64_t lc_function_table =
    offsetof(pe::load_config_directory, guard_cf_function_table);
constexpr std::uint64_t lc_function_count =
    offsetof(pe::load_config_directory, guard_cf_function_count);
constexpr std::uint64_t lc_guard_flags = offsetof(pe::load_config_directory, guard_flags);
constexpr std::uint64_t lc_code_integrity = offsetof(pe::load_config_directory, code_integrity);
constexpr std::uint32_t debug_type_ex_dllcharacteristics = 20;
constexpr std::uint32_t ex_dll_cet_compat = 0x1;

struct pe_section {
    std::string name;
    std::uint32_t rva, virtual_size, file_offset, raw_size, characteristics;
};

struct pe_image {
    const bytes& file;
    std::uint64_t optional_header = 0;  // file offset
    std::uint64_t image_base = 0;
    std::uint64_t symbol_table = 0, symbol_count = 0;
    std::vector<pe_section> sections;
    // Where names come from, when this image has no symbol table of its own:
    // the image it was stripped from (see same_sections).
    const pe_image* named_by = nullptr;

    explicit pe_image(const bytes& f) : file(f) {
        const std::uint64_t nt = read_at<std::uint32_t>(file, offsetof(pe::dos_header, new_header));
        if (read_at<std::uint32_t>(file, nt) != pe::nt_signature) {
            throw bad_file("no PE signature");
        }
        const auto coff = read_at<pe::file_header>(file, nt + offsetof(pe::nt_headers, file));
        symbol_table = coff.symbol_table;
        symbol_count = coff.number_of_symbols;
        optional_header = nt + offsetof(pe::nt_headers, optional);
        if (read_at<std::uint16_t>(file, optional_header) != pe::pe32_plus_magic) {
            throw bad_file("not PE32+");
        }
        image_base = optional().image_base;
        const auto table = optional_header + coff.size_of_optional_header;
        for (std::uint16_t i = 0; i < coff.number_of_sections; ++i) {
            const auto s =
                read_at<pe::section_header>(file, table + sizeof(pe::section_header) * i);
            char name[9] = {};
            std::memcpy(name, s.name, sizeof s.name);
            sections.push_back({name, s.virtual_address, s.virtual_size, s.pointer_to_raw_data,
                                s.size_of_raw_data, s.characteristics});
        }
    }

    pe::optional_header optional() const {
        return read_at<pe::optional_header>(file, optional_header);
    }
    std::uint32_t entry_point() const { return optional().address_of_entry_point; }
    std::uint32_t size_of_image() const { return optional().size_of_image; }
    std::uint64_t dll_characteristics_offset() const {
        return optional_header + offsetof(pe::optional_header, dll_characteristics);
    }
    std::uint16_t dll_characteristics() const { return optional().dll_characteristics; }
    std::uint64_t checksum_offset() const {
        return optional_header + offsetof(pe::optional_header, checksum);
    }
    std::uint64_t directory_offset(int index) const {
        return optional_header + sizeof(pe::optional_header) +
               sizeof(pe::data_directory) * static_cast<unsigned>(index);
    }
    std::uint32_t directory_rva(int index) const {
        return read_at<pe::data_directory>(file, directory_offset(index)).rva;
    }
    std::uint32_t directory_size(int index) const {
        return read_at<pe::data_directory>(file, directory_offset(index)).size;
    }

    const pe_section* section_of(std::uint64_t rva) const {
        for (const auto& s : sections) {
            if (rva >= s.rva && rva < s.rva + std::max(s.virtual_size, s.raw_size)) {
                return &s;
            }
        }
        return nullptr;
    }
    bool is_code(std::uint64_t rva) const {
        const auto* s = section_of(rva);
        return s != nullptr && (s->characteristics & scn_execute) != 0;
    }
    std::uint64_t offset_of(std::uint64_t rva) const {
        const auto* s = section_of(rva);
        if (s == nullptr || rva - s->rva >= s->raw_size) {
            throw bad_file("address " + std::to_string(rva) + " is not in the file");
        }
        return s->file_offset + (rva - s->rva);
    }
    // An address stored in the image, as an RVA (nullopt for a null one or
    // one outside the image).
    std::optional<std::uint64_t> rva_of_va(std::uint64_t va) const {
        if (va < image_base || section_of(va - image_base) == nullptr) {
            return std::nullopt;
        }
        return va - image_base;
    }

    // Every 64-bit address the loader relocates: the RVAs where they are stored.
    std::vector<std::uint64_t> relocated_slots() const {
        std::vector<std::uint64_t> slots;
        const auto rva = directory_rva(dir_basereloc);
        const auto size = directory_size(dir_basereloc);
        std::uint64_t at = 0;
        while (at + sizeof(pe::relocation_block) <= size) {
            const auto [page, block] = read_at<pe::relocation_block>(file, offset_of(rva + at));
            if (block < sizeof(pe::relocation_block) || block > size - at) {
                throw bad_file("bad base relocation block");
            }
            for (std::uint64_t e = sizeof(pe::relocation_block); e + 2 <= block; e += 2) {
                const auto entry = read_at<std::uint16_t>(file, offset_of(rva + at + e));
                if ((entry >> 12) == pe::rel_dir64) {
                    slots.push_back(page + (entry & 0xFFFu));
                }
            }
            at += block;
        }
        return slots;
    }

    std::vector<std::uint64_t> export_rvas() const {
        std::vector<std::uint64_t> rvas;
        if (directory_size(dir_export) == 0) {
            return rvas;
        }
        const auto dir = read_at<pe::export_directory>(file, offset_of(directory_rva(dir_export)));
        for (std::uint32_t i = 0; i < dir.number_of_functions && i < 0x10000; ++i) {
            rvas.push_back(
                read_at<std::uint32_t>(file, offset_of(dir.address_of_functions + 4ull * i)));
        }
        return rvas;
    }

    // The RVA of a symbol of the COFF symbol table, if the image has one.
    std::optional<std::uint64_t> symbol_rva(const std::string& wanted) const {
        if (named_by != nullptr) return named_by->symbol_rva(wanted);
        const auto strings = symbol_table + sizeof(pe::coff_symbol) * symbol_count;
        for (std::uint64_t i = 0; symbol_table != 0 && i < symbol_count; ++i) {
            const auto s =
                read_at<pe::coff_symbol>(file, symbol_table + sizeof(pe::coff_symbol) * i);
            std::string name;
            if (s.name.long_name.zeroes == 0) {
                for (auto p = strings + s.name.long_name.offset; read_at<char>(file, p) != 0; ++p) {
                    name += read_at<char>(file, p);
                }
            } else {
                for (int k = 0; k < 8 && s.name.short_name[k] != 0; ++k) {
                    name += s.name.short_name[k];
                }
            }
            const auto section = s.section_number;
            if (name == wanted && section > 0 &&
                static_cast<std::size_t>(section) <= sections.size()) {
                return sections[static_cast<std::size_t>(section - 1)].rva + s.value;
            }
            i += s.number_of_aux_symbols;  // auxiliary records
        }
        return std::nullopt;
    }
};

struct guard_table {
    std::uint64_t entries_offset = 0;  // file offset of the table
    std::uint64_t count = 0;
    std::uint64_t stride = 4;
    std::uint64_t count_offset = 0;  // file offset of the count in the load configuration
};

std::optional<guard_table> find_guard_table(const pe_image& image) {
    if (image.directory_rva(dir_load_config) == 0) {
        return std::nullopt;
    }
    const auto config = image.offset_of(image.directory_rva(dir_load_config));
    if (read_at<std::uint32_t>(image.file, config) < lc_code_integrity) {
        return std::nullopt;
    }
    const auto table_va = read_at<std::uint64_t>(image.file, config + lc_function_table);
    const auto flags = read_at<std::uint32_t>(image.file, config + lc_guard_flags);
    const auto table = image.rva_of_va(table_va);
    guard_table t;
    t.count = read_at<std::uint64_t>(image.file, config + lc_function_count);
    t.count_offset = config + lc_function_count;
    t.stride = 4 + ((flags >> 28) & 0xF);
    if (!table || t.count > 0x100000) {
        return std::nullopt;
    }
    t.entries_offset = image.offset_of(*table);
    return t;
}

std::set<std::uint64_t> guard_targets(const pe_image& image, const guard_table& t) {
    std::set<std::uint64_t> targets;
    for (std::uint64_t i = 0; i < t.count; ++i) {
        targets.insert(read_at<std::uint32_t>(image.file, t.entries_offset + i * t.stride));
    }
    return targets;
}

// Code addresses the code itself takes: lea disp32(%rip), r64 (REX.W, 8D,
// ModRM with mod 00 and r/m 101) whose target is code, as when a record is
// filled in at run time.
template <typename In, typename Is_code>
void taken_by_code(const bytes& file, std::uint64_t offset, std::uint64_t size,
                   std::uint64_t address, Is_code is_code, In insert) {
    const auto end = std::min<std::uint64_t>(offset + size, file.size());
    for (std::uint64_t at = offset; at + 7 <= end; ++at) {
        if ((file[at] & 0xFB) == 0x48 && file[at + 1] == 0x8D && (file[at + 2] & 0xC7) == 0x05) {
            const auto disp = read_at<std::int32_t>(file, at + 3);
            const auto target = static_cast<std::uint64_t>(
                static_cast<std::int64_t>(address + (at - offset) + 7) + disp);
            if (is_code(target)) {
                insert(target);
            }
        }
    }
}

// The load configuration's two guard routine pointers: where they are and
// the default routines they hold in the file (RVAs).
struct guard_defaults {
    std::set<std::uint64_t> slots;
    std::set<std::uint64_t> routines;
};

guard_defaults find_guard_defaults(const pe_image& image) {
    guard_defaults d;
    if (image.directory_rva(dir_load_config) == 0) {
        return d;
    }
    const auto config = image.offset_of(image.directory_rva(dir_load_config));
    if (read_at<std::uint32_t>(image.file, config) < lc_function_table) {
        return d;
    }
    for (const auto field : {lc_check_pointer, lc_dispatch_pointer}) {
        const auto slot = image.rva_of_va(read_at<std::uint64_t>(image.file, config + field));
        if (!slot) {
            continue;
        }
        d.slots.insert(*slot);
        const auto routine =
            image.rva_of_va(read_at<std::uint64_t>(image.file, image.offset_of(*slot)));
        if (routine) {
            d.routines.insert(*routine);
        }
    }
    return d;
}

// Code addresses the library hands out: stored in its data (relocated),
// taken by its code, exported, or its entry point. The defaults of the two
// guard routine pointers are not among them: only the loader reaches them,
// through the load configuration, and only to replace them.
std::set<std::uint64_t> handed_out_code(const pe_image& image) {
    std::set<std::uint64_t> code;
    const auto defaults = find_guard_defaults(image);
    for (const auto& s : image.sections) {
        if ((s.characteristics & scn_execute) != 0) {
            taken_by_code(
                image.file, s.file_offset, std::min(s.virtual_size, s.raw_size), s.rva,
                [&](std::uint64_t rva) { return image.is_code(rva); },
                [&](std::uint64_t rva) { code.insert(rva); });
        }
    }
    for (const auto slot : image.relocated_slots()) {
        if (defaults.slots.contains(slot)) {
            continue;
        }
        const auto target =
            image.rva_of_va(read_at<std::uint64_t>(image.file, image.offset_of(slot)));
        if (target && image.is_code(*target)) {
            code.insert(*target);
        }
    }
    for (const auto rva : image.export_rvas()) {
        code.insert(rva);
    }
    if (image.entry_point() != 0) {
        code.insert(image.entry_point());
    }
    return code;
}

// Address-shaped values outside the code that no base relocation covers:
// aligned 8-byte values that point into the image (RVAs of their places).
std::vector<std::uint64_t> unrelocated_addresses(const pe_image& image) {
    const auto slots = image.relocated_slots();
    const std::set<std::uint64_t> relocated(slots.begin(), slots.end());
    std::vector<std::uint64_t> missing;
    for (const auto& s : image.sections) {
        if ((s.characteristics & scn_execute) != 0) {
            continue;
        }
        const auto size = std::min<std::uint64_t>(s.virtual_size, s.raw_size);
        for (std::uint64_t at = 0; at + 8 <= size; at += 8) {
            const auto value = read_at<std::uint64_t>(image.file, s.file_offset + at);
            if (value >= image.image_base && value - image.image_base < image.size_of_image() &&
                !relocated.contains(s.rva + at)) {
                missing.push_back(s.rva + at);
            }
        }
    }
    return missing;
}

// The places in the code that read the stack guard: a RIP-relative load of
// the guard itself, or of a pointer to it that the linker stored in the data.
std::vector<std::uint64_t> guard_reads(const pe_image& image) {
    std::vector<std::uint64_t> reads;
    const auto guard = image.symbol_rva("__stack_chk_guard");
    if (!guard) {
        return reads;
    }
    std::set<std::uint64_t> holders{*guard};
    for (const auto slot : image.relocated_slots()) {
        if (image.rva_of_va(read_at<std::uint64_t>(image.file, image.offset_of(slot))) == guard) {
            holders.insert(slot);
        }
    }
    for (const auto& s : image.sections) {
        if ((s.characteristics & scn_execute) == 0) {
            continue;
        }
        const auto size = std::min<std::uint64_t>(
            std::min(s.virtual_size, s.raw_size),
            s.file_offset < image.file.size() ? image.file.size() - s.file_offset : 0);
        for (std::uint64_t i = 0; i + 7 <= size; ++i) {
            const auto at = s.file_offset + i;
            const auto rex = image.file[at];
            // mov disp32(%rip), r64: REX.W, 8B, ModRM with mod 00 and r/m 101
            if ((rex & 0xFB) == 0x48 && image.file[at + 1] == 0x8B &&
                (image.file[at + 2] & 0xC7) == 0x05) {
                const auto disp = read_at<std::int32_t>(image.file, at + 3);
                const auto next = s.rva + i + 7;
                if (holders.contains(
                        static_cast<std::uint64_t>(static_cast<std::int64_t>(next) + disp))) {
                    reads.push_back(at);
                }
            }
        }
    }
    return reads;
}

struct debug_entry {
    std::uint64_t offset;  // of the entry
    std::uint32_t type;
    std::uint32_t data_offset;
    std::uint32_t data_size;
};

std::vector<debug_entry> debug_entries(const pe_image& image) {
    std::vector<debug_entry> entries;
    if (image.directory_size(dir_debug) == 0) {
        return entries;
    }
    const auto dir = image.offset_of(image.directory_rva(dir_debug));
    for (std::uint64_t e = 0; e + sizeof(pe::debug_directory) <= image.directory_size(dir_debug);
         e += sizeof(pe::debug_directory)) {
        const auto d = read_at<pe::debug_directory>(image.file, dir + e);
        entries.push_back({dir + e, d.type, d.pointer_to_raw_data, d.size_of_data});
    }
    return entries;
}

// Whether b holds a's sections, each at the same address with the same bytes:
// a copy that lost only what lies outside them (the symbol table).
bool same_sections(const pe_image& a, const pe_image& b) {
    if (a.sections.size() != b.sections.size()) return false;
    for (std::size_t i = 0; i < a.sections.size(); ++i) {
        const auto &x = a.sections[i], &y = b.sections[i];
        if (x.name != y.name || x.rva != y.rva || x.virtual_size != y.virtual_size ||
            x.raw_size != y.raw_size || x.file_offset + std::uint64_t{x.raw_size} > a.file.size() ||
            y.file_offset + std::uint64_t{y.raw_size} > b.file.size() ||
            !std::equal(a.file.begin() + x.file_offset, a.file.begin() + x.file_offset + x.raw_size,
                        b.file.begin() + y.file_offset)) {
            return false;
        }
    }
    return true;
}

// The image checksum as the system computes it: the file's 16-bit words
// summed with end-around carry, the checksum field itself taken as 0, plus
// the file's length.
std::uint32_t pe_checksum(const bytes& file, std::uint64_t field) {
    std::uint64_t sum = 0;
    for (std::uint64_t at = 0; at < file.size(); at += 2) {
        if (at >= field && at < field + 4) {
            continue;
        }
        sum += file[at] | (at + 1 < file.size() ? std::uint64_t{file[at + 1]} << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + file.size());
}

void audit_pe(const bytes& file, report& r, const bytes* built) {
    pe_image image(file);
    std::optional<pe_image> names;
    if (built != nullptr) {
        names.emplace(*built);
        if (!same_sections(*names, image)) {
            throw bad_file("it is not a stripped copy of the file given with --symbols-of");
        }
        image.named_by = &*names;
    }
    const auto dll = image.dll_characteristics();
    r.check("guard_cf", (dll & dll_guard_cf) != 0, "GUARD_CF is not set in DllCharacteristics");
    r.claimed.insert({"aslr_nx", "relocated", "unwind", "checksum"});
    if (dll & dll_guard_cf) r.claimed.insert({"guard_cf", "load_config", "guard_table"});

    bool config_ok = false;
    if (image.directory_rva(dir_load_config) != 0) {
        const auto config = image.offset_of(image.directory_rva(dir_load_config));
        const auto size = read_at<std::uint32_t>(file, config);
        if (size >= lc_code_integrity) {
            const auto flags = read_at<std::uint32_t>(file, config + lc_guard_flags);
            if (flags & (guard_cf_instrumented | guard_cf_function_table_present)) {
                r.claimed.insert({"guard_cf", "load_config", "guard_table"});
            }
            const auto check =
                image.rva_of_va(read_at<std::uint64_t>(file, config + lc_check_pointer));
            const auto dispatch =
                image.rva_of_va(read_at<std::uint64_t>(file, config + lc_dispatch_pointer));
            config_ok = check && dispatch && (flags & guard_cf_instrumented) != 0 &&
                        (flags & guard_cf_function_table_present) != 0;
        }
    }
    r.check(
        "load_config", config_ok,
        "no load configuration with the guard routines and the flags instrumented, function table");

    const auto table = find_guard_table(image);
    if (!table || table->count == 0) {
        r.check("guard_table", false, "no guard function table");
    } else {
        const auto targets = guard_targets(image, *table);
        const auto code_addresses = handed_out_code(image);
        r.notes["guard_table"] = std::to_string(code_addresses.size()) +
                                 " code addresses handed out, " + std::to_string(targets.size()) +
                                 " in the table";
        for (const auto code : code_addresses) {
            r.check("guard_table", targets.contains(code),
                    "the code address " + std::to_string(image.image_base + code) +
                        " is stored in the image but missing from the guard function table");
        }
        const auto defaults = find_guard_defaults(image);
        r.check("guard_exact", !defaults.routines.empty(),
                "the guard routine pointers hold no default routine of the image");
        for (const auto target : targets) {
            r.check("guard_exact", !defaults.routines.contains(target),
                    "the default guard routine at " + std::to_string(image.image_base + target) +
                        " is in the guard function table: any guarded call may be sent to it");
            r.check("guard_exact", code_addresses.contains(target),
                    "the guard function table holds " + std::to_string(image.image_base + target) +
                        ", which the image never hands out");
        }
    }

    bool cet = false;
    for (const auto& e : debug_entries(image)) {
        if (e.type == debug_type_ex_dllcharacteristics && e.data_size >= 4) {
            cet = (read_at<std::uint32_t>(file, e.data_offset) & ex_dll_cet_compat) != 0;
        }
    }
    if (cet) r.claimed.insert("cet_compat");
    r.check("cet_compat", cet, "no extended DLL characteristics entry with CET_COMPAT");

    r.check("stack_guard", !guard_reads(image).empty(),
            "the code never reads a stack guard (__stack_chk_guard)");

    r.check("aslr_nx", (dll & dll_dynamic_base) != 0, "DYNAMIC_BASE is not set");
    r.check("aslr_nx", (dll & dll_high_entropy_va) != 0, "HIGH_ENTROPY_VA is not set");
    r.check("aslr_nx", (dll & dll_nx_compat) != 0, "NX_COMPAT is not set");
    r.check("aslr_nx", image.directory_size(dir_basereloc) != 0, "no base relocations");
    for (const auto& s : image.sections) {
        r.check("aslr_nx",
                (s.characteristics & (scn_write | scn_execute)) != (scn_write | scn_execute),
                "section " + s.name + " is both writable and executable");
    }
    const auto unrelocated = unrelocated_addresses(image);
    r.check(
        "relocated", unrelocated.empty(),
        unrelocated.empty()
            ? ""
            : "the address stored at " + std::to_string(image.image_base + unrelocated.front()) +
                  " has no base relocation (" + std::to_string(unrelocated.size()) + " in all)");
    r.check("unwind", image.directory_size(dir_exception) != 0,
            "no exception directory: Windows cannot unwind through the library's frames");
    const auto stored = read_at<std::uint32_t>(file, image.checksum_offset());
    const auto computed = pe_checksum(file, image.checksum_offset());
    r.check("checksum", stored == computed,
            "the header's CheckSum is " + std::to_string(stored) + ", the file's " +
                std::to_string(computed));
}

void take_away_pe(bytes& file, const std::string& mark) {
    const pe_image image(file);
    if (mark == "guard_cf") {
        write_at<std::uint16_t>(
            file, image.dll_characteristics_offset(),
            static_cast<std::uint16_t>(image.dll_characteristics() & ~dll_guard_cf));
    } else if (mark == "checksum") {
        write_at<std::uint32_t>(file, image.checksum_offset(),
                                read_at<std::uint32_t>(file, image.checksum_offset()) ^ 1);
    } else if (mark == "load_config") {
        write_at<std::uint64_t>(file, image.directory_offset(dir_load_config), 0);
    } else if (mark == "guard_table") {
        // Take the first code address the image hands out off the table.
        const auto table = find_guard_table(image);
        const auto code = handed_out_code(image);
        if (!table || code.empty()) {
            throw bad_file("nothing to take off the guard function table");
        }
        bytes kept;
        for (std::uint64_t i = 0; i < table->count; ++i) {
            const auto entry = table->entries_offset + i * table->stride;
            if (read_at<std::uint32_t>(file, entry) != *code.begin()) {
                kept.insert(kept.end(), file.begin() + static_cast<std::ptrdiff_t>(entry),
                            file.begin() + static_cast<std::ptrdiff_t>(entry + table->stride));
            }
        }
        std::copy(kept.begin(), kept.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(table->entries_offset));
        write_at<std::uint64_t>(file, table->count_offset, kept.size() / table->stride);
    } else if (mark == "guard_exact") {
        // The last entry becomes the default dispatch routine (the highest
        // address in the libraries' code, so the table stays sorted).
        const auto table = find_guard_table(image);
        const auto defaults = find_guard_defaults(image);
        if (!table || table->count == 0 || defaults.routines.empty()) {
            throw bad_file("no guard function table or default guard routine");
        }
        write_at<std::uint32_t>(file, table->entries_offset + (table->count - 1) * table->stride,
                                static_cast<std::uint32_t>(*defaults.routines.rbegin()));
    } else if (mark == "relocated") {
        // Turn the relocation of one data pointer (not one into code, which
        // would also leave the guard table with an entry no longer handed
        // out) into padding.
        const auto rva = image.directory_rva(dir_basereloc);
        const auto size = image.directory_size(dir_basereloc);
        for (std::uint64_t at = 0; at + sizeof(pe::relocation_block) <= size;) {
            const auto [page, block] =
                read_at<pe::relocation_block>(file, image.offset_of(rva + at));
            for (std::uint64_t e = sizeof(pe::relocation_block); e + 2 <= block; e += 2) {
                const auto place = image.offset_of(rva + at + e);
                const auto entry = read_at<std::uint16_t>(file, place);
                const auto slot = page + (entry & 0xFFFu);
                const auto target =
                    image.rva_of_va(read_at<std::uint64_t>(file, image.offset_of(slot)));
                if ((entry >> 12) == pe::rel_dir64 && target && !image.is_code(*target)) {
                    write_at<std::uint16_t>(file, place, 0);
                    return;
                }
            }
            at += block < 8 ? size : block;
        }
        throw bad_file("no relocated data pointer to take away");
    } else if (mark == "cet_compat") {
        for (const auto& e : debug_entries(image)) {
            if (e.type == debug_type_ex_dllcharacteristics) {
                write_at<std::uint32_t>(file, e.data_offset, 0);
            }
        }
    } else if (mark == "stack_guard") {
        for (const auto at : guard_reads(image)) {
            file[at + 1] = 0x8D;  // lea: the address, not the guard
        }
    } else if (mark == "aslr_nx") {
        write_at<std::uint16_t>(
            file, image.dll_characteristics_offset(),
            static_cast<std::uint16_t>(image.dll_characteristics() & ~dll_high_entropy_va));
    } else if (mark == "unwind") {
        write_at<std::uint64_t>(file, image.directory_offset(dir_exception), 0);
    } else {
        throw bad_file("no mark " + mark + " for a PE image");
    }
}

void strip_pe(bytes& file, const std::string& mark) {
    take_away_pe(file, mark);
    if (mark != "checksum") {
        // The copy lacks that mark alone: its checksum stays right.
        const pe_image image(file);
        write_at<std::uint32_t>(file, image.checksum_offset(),
                                pe_checksum(file, image.checksum_offset()));
    }
}

// ---------------------------------------------------------------- ELF64

namespace elf = binfmt::elf;
using elf::pf_w;
using elf::pf_x;
using elf::pt_dynamic;
using elf::pt_gnu_relro;
using elf::pt_gnu_stack;
using elf::pt_load;
using elf::sht_dynsym;
using elf::sht_note;
using elf::sht_rela;
constexpr std::uint32_t gnu_property_x86_feature_1_and = 0xC0000002;
constexpr std::uint32_t feature_ibt = 1, feature_shstk = 2;

using elf_segment = elf::segment;
using elf_section = elf::section;

struct elf_image {
    const bytes& file;
    std::vector<elf_segment> segments;
    std::vector<elf_section> sections;

    explicit elf_image(const bytes& f) : file(f) {
        const auto h = read_at<elf::header>(file, 0);
        if (h.ident[0] != 0x7F || h.ident[1] != 'E' || h.ident[2] != 'L' || h.ident[3] != 'F' ||
            h.ident[4] != 2) {
            throw bad_file("not ELF64");
        }
        for (std::uint16_t i = 0; i < h.phnum; ++i) {
            segments.push_back(read_at<elf::segment>(file, h.phoff + sizeof(elf::segment) * i));
        }
        for (std::uint16_t i = 0; i < h.shnum; ++i) {
            sections.push_back(read_at<elf::section>(file, h.shoff + sizeof(elf::section) * i));
        }
    }

    const elf_segment* load_segment_of(std::uint64_t addr) const {
        for (const auto& s : segments) {
            if (s.type == pt_load && addr >= s.vaddr && addr < s.vaddr + s.filesz) {
                return &s;
            }
        }
        return nullptr;
    }
    bool is_code(std::uint64_t addr) const {
        const auto* s = load_segment_of(addr);
        return s != nullptr && (s->flags & pf_x) != 0;
    }
    std::uint64_t offset_of(std::uint64_t addr) const {
        const auto* s = load_segment_of(addr);
        if (s == nullptr) {
            throw bad_file("address " + std::to_string(addr) + " is not in the file");
        }
        return s->offset + (addr - s->vaddr);
    }

    // File offsets of the feature words of every x86 feature property.
    std::vector<std::uint64_t> feature_words() const {
        std::vector<std::uint64_t> words;
        for (const auto& s : sections) {
            if (s.type != sht_note) {
                continue;
            }
            for (std::uint64_t n = s.offset; n + sizeof(elf::note) <= s.offset + s.size;) {
                const auto [namesz, descsz, type] = read_at<elf::note>(file, n);
                const auto name = n + sizeof(elf::note);
                const auto desc = name + ((namesz + 3ull) & ~3ull);
                if (type == elf::nt_gnu_property_type_0 && namesz == 4 &&
                    read_at<std::uint32_t>(file, name) == 0x00554E47) {
                    for (std::uint64_t p = desc; p + 8 <= desc + descsz;) {
                        const auto ptype = read_at<std::uint32_t>(file, p);
                        const auto psize = read_at<std::uint32_t>(file, p + 4);
                        if (ptype == gnu_property_x86_feature_1_and && psize >= 4) {
                            words.push_back(p + 8);
                        }
                        p += 8 + ((psize + 7ull) & ~7ull);
                    }
                }
                n = desc + ((descsz + 7ull) & ~7ull);
            }
        }
        return words;
    }

    // Code addresses the library hands out: targets of relative relocations
    // that land in code, addresses its code takes, and exported functions.
    std::set<std::uint64_t> handed_out_code() const {
        std::set<std::uint64_t> code;
        for (const auto& s : segments) {
            if (s.type == pt_load && (s.flags & pf_x) != 0) {
                taken_by_code(
                    file, s.offset, s.filesz, s.vaddr, [&](std::uint64_t a) { return is_code(a); },
                    [&](std::uint64_t a) { code.insert(a); });
            }
        }
        for (const auto& s : sections) {
            if (s.type == sht_rela && s.entsize == sizeof(elf::rela)) {
                for (std::uint64_t r = s.offset; r + sizeof(elf::rela) <= s.offset + s.size;
                     r += sizeof(elf::rela)) {
                    const auto rela = read_at<elf::rela>(file, r);
                    const auto addend = static_cast<std::uint64_t>(rela.addend);
                    if ((rela.info & 0xFFFFFFFF) == elf::r_relative && is_code(addend)) {
                        code.insert(addend);
                    }
                }
            }
            if (s.type == sht_dynsym && s.entsize == sizeof(elf::symbol)) {
                for (std::uint64_t e = s.offset; e + sizeof(elf::symbol) <= s.offset + s.size;
                     e += sizeof(elf::symbol)) {
                    const auto sym = read_at<elf::symbol>(file, e);
                    if ((sym.info & 0xF) == elf::stt_func && sym.shndx != elf::shn_undef) {
                        code.insert(sym.value);
                    }
                }
            }
        }
        return code;
    }

    // mov %fs:0x28, r64: fs prefix, REX.W, 8B, ModRM mod 00 r/m 100, SIB 25, disp32 0x28.
    std::vector<std::uint64_t> canary_reads() const {
        std::vector<std::uint64_t> reads;
        for (const auto& s : segments) {
            if (s.type != pt_load || (s.flags & pf_x) == 0) {
                continue;
            }
            const auto end = std::min<std::uint64_t>(s.offset + s.filesz, file.size());
            for (std::uint64_t i = s.offset; i + 9 <= end; ++i) {
                if (file[i] == 0x64 && (file[i + 1] & 0xFB) == 0x48 && file[i + 2] == 0x8B &&
                    (file[i + 3] & 0xC7) == 0x04 && file[i + 4] == 0x25 &&
                    read_at<std::uint32_t>(file, i + 5) == 0x28) {
                    reads.push_back(i);
                }
            }
        }
        return reads;
    }
};

constexpr std::uint8_t endbr64[4] = {0xF3, 0x0F, 0x1E, 0xFA};

bool starts_with_endbr64(const elf_image& image, std::uint64_t addr) {
    const auto at = image.offset_of(addr);
    return read_at<std::uint32_t>(image.file, at) ==
           read_at<std::uint32_t>(bytes(endbr64, endbr64 + 4), 0);
}

void audit_elf(const bytes& file, report& r) {
    const elf_image image(file);
    const auto words = image.feature_words();
    const bool marked =
        !words.empty() && std::all_of(words.begin(), words.end(), [&](std::uint64_t w) {
            return (read_at<std::uint32_t>(file, w) & (feature_ibt | feature_shstk)) ==
                   (feature_ibt | feature_shstk);
        });
    r.check("ibt_shstk", marked, "the GNU property note does not mark IBT and SHSTK");

    const auto code_addresses = image.handed_out_code();
    r.notes["endbr"] = std::to_string(code_addresses.size()) + " code addresses handed out";
    for (const auto code : code_addresses) {
        r.check("endbr", starts_with_endbr64(image, code),
                "the code address " + std::to_string(code) +
                    " is handed out but does not start with endbr64");
    }
    r.check("endbr", true, "");

    r.check("stack_guard", !image.canary_reads().empty(),
            "the code never reads the canary at %fs:0x28");

    auto has_segment = [&](std::uint32_t type) {
        return std::any_of(image.segments.begin(), image.segments.end(),
                           [&](const elf_segment& s) { return s.type == type; });
    };
    r.check("relro_now", has_segment(pt_gnu_relro), "no RELRO segment");
    bool now = false;
    for (const auto& s : image.segments) {
        if (s.type == pt_gnu_stack) {
            r.check("relro_now", (s.flags & pf_x) == 0, "the stack is executable");
        }
        if (s.type == pt_load) {
            r.check("relro_now", (s.flags & (pf_w | pf_x)) != (pf_w | pf_x),
                    "a segment is both writable and executable");
        }
        if (s.type == pt_dynamic) {
            for (auto d = s.offset; d + sizeof(elf::dyn) <= s.offset + s.filesz;
                 d += sizeof(elf::dyn)) {
                const auto [tag, value] = read_at<elf::dyn>(file, d);
                now = now || tag == elf::dt_bind_now ||
                      (tag == elf::dt_flags && (value & elf::df_bind_now) != 0) ||
                      (tag == elf::dt_flags_1 && (value & elf::df_1_now) != 0);
            }
        }
    }
    r.check("relro_now", has_segment(pt_gnu_stack), "no GNU_STACK segment");
    r.check("relro_now", now, "not bound now (BIND_NOW)");
}

void strip_elf(bytes& file, const std::string& mark) {
    const elf_image image(file);
    if (mark == "ibt_shstk") {
        for (const auto w : image.feature_words()) {
            write_at<std::uint32_t>(
                file, w, read_at<std::uint32_t>(file, w) & ~(feature_ibt | feature_shstk));
        }
    } else if (mark == "endbr") {
        // A handed-out function with a four-byte no-op where its endbr64 was.
        for (const auto code : image.handed_out_code()) {
            if (starts_with_endbr64(image, code)) {
                write_at<std::uint32_t>(file, image.offset_of(code), 0x00401F0F);
                return;
            }
        }
        throw bad_file("no endbr64 to take away");
    } else if (mark == "stack_guard") {
        for (const auto at : image.canary_reads()) {
            file[at + 2] = 0x8D;  // lea: an address, not the canary
        }
    } else if (mark == "relro_now") {
        for (std::uint16_t i = 0; i < image.segments.size(); ++i) {
            const auto p = read_at<elf::header>(file, 0).phoff + sizeof(elf::segment) * i;
            if (read_at<elf::segment>(file, p).type == pt_gnu_relro) {
                write_at<std::uint32_t>(file, p, 0x6474E5FF);  // an unknown segment type
            }
        }
    } else {
        throw bad_file("no mark " + mark + " for an ELF image");
    }
}

bool is_pe(const bytes& file) { return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z'; }

// Audits the file for every mark, or only for those of `only` when it is not
// empty (a program, which carries some of the libraries' marks only).
// With `built`, names come from that file's symbol table (PE; an ELF audit
// reads none).
int audit(const std::string& path, std::set<std::string> only, const std::string& built = {},
          bool carried = false) {
    const auto file = read_file(path);
    report r;
    if (is_pe(file)) {
        const bytes names = built.empty() ? bytes{} : read_file(built);
        audit_pe(file, r, built.empty() ? nullptr : &names);
    } else {
        audit_elf(file, r);
    }
    if (carried) {
        if (r.claimed.empty()) throw bad_file("--carried reads PE images only");
        only = r.claimed;
    }
    if (!only.empty()) {
        std::erase_if(r.marks, [&](const std::string& m) { return !only.contains(m); });
        std::erase_if(r.failures, [&](const auto& f) { return !only.contains(f.first); });
        for (const auto& m : only) {
            if (std::find(r.marks.begin(), r.marks.end(), m) == r.marks.end()) {
                throw bad_file("no mark " + m + " for this kind of file");
            }
        }
    }
    for (const auto& mark : r.marks) {
        const auto failure = r.failures.find(mark);
        if (failure == r.failures.end()) {
            const auto note = r.notes.find(mark);
            std::cout << "ok       " << mark
                      << (note == r.notes.end() ? "" : " (" + note->second + ")") << "\n";
        } else {
            std::cout << "MISSING  " << mark << ": " << failure->second << "\n";
        }
    }
    std::cout << path << ": " << (r.failures.empty() ? "every mark present" : "marks missing")
              << "\n";
    return r.failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 4 && args[0] == "--without") {
            auto file = read_file(args[2]);
            if (is_pe(file)) {
                strip_pe(file, args[1]);
            } else {
                strip_elf(file, args[1]);
            }
            write_file(args[3], file);
            return 0;
        }
        if (args.size() == 3 && args[0] == "--symbols-of") {
            return audit(args[2], {}, args[1]);
        }
        std::set<std::string> only;
        std::size_t first = 0;
        const bool carried = !args.empty() && args[0] == "--carried";
        if (carried) {
            first = 1;
        } else if (args.size() >= 3 && args[0] == "--only") {
            std::string rest = args[1];
            for (std::size_t cut; (cut = rest.find(',')) != std::string::npos;
                 rest.erase(0, cut + 1)) {
                only.insert(rest.substr(0, cut));
            }
            only.insert(rest);
            first = 2;
        }
        if (args.size() <= first || args[first].starts_with("--")) {
            std::cerr << "usage: fx_audit [--only MARK,... | --carried] FILE... | "
                         "fx_audit --symbols-of BUILT FILE | fx_audit --without MARK FILE COPY\n";
            return 2;
        }
        int status = 0;
        for (std::size_t i = first; i < args.size(); ++i) {
            status |= audit(args[i], only, {}, carried);
        }
        return status;
    } catch (const std::exception& e) {
        std::cerr << "fx_audit: " << e.what() << "\n";
        return 2;
    }
}
