// fx_audit's reading of a PE32+ image: its headers, sections and the tables
// the marks are read from, through binfmt's records, view and address
// lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binfmt/address_map.hpp"
#include "binfmt/pe.hpp"
#include "tests/audit/audit.hpp"

namespace fxaudit {

namespace pe = binfmt::pe;

// Where the load configuration holds what the audit reads.
inline constexpr std::uint64_t lc_check_pointer =
    offsetof(pe::load_config_directory, guard_cf_check_function_pointer);
inline constexpr std::uint64_t lc_dispatch_pointer =
    offsetof(pe::load_config_directory, guard_cf_dispatch_function_pointer);
inline constexpr std::uint64_t lc_function_table =
    offsetof(pe::load_config_directory, guard_cf_function_table);
inline constexpr std::uint64_t lc_function_count =
    offsetof(pe::load_config_directory, guard_cf_function_count);
inline constexpr std::uint64_t lc_guard_flags = offsetof(pe::load_config_directory, guard_flags);
inline constexpr std::uint64_t lc_code_integrity =
    offsetof(pe::load_config_directory, code_integrity);

struct pe_section {
    std::string name;
    std::uint32_t rva, virtual_size, file_offset, raw_size, characteristics;
};

struct pe_image {
    const bytes& file;
    std::uint64_t optional_header = 0;  // file offset
    std::uint64_t image_base = 0;
    std::uint64_t symbol_table = 0, symbol_count = 0;
    std::vector<pe_section> sections;  // in the order of the section table
    binfmt::pe_sections map;
    // Where names come from, when this image has no symbol table of its own:
    // the image it was stripped from (see same_sections).
    const pe_image* named_by = nullptr;

    explicit pe_image(const bytes& f);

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

    bool is_code(std::uint64_t rva) const {
        const auto* s = map.holding(rva);
        return s != nullptr && (s->characteristics & pe::scn_mem_execute) != 0;
    }
    std::uint64_t offset_of(std::uint64_t rva) const;
    // An address stored in the image, as an RVA (nullopt for a null one or
    // one outside the image's sections).
    std::optional<std::uint64_t> rva_of_va(std::uint64_t va) const {
        if (va < image_base || map.holding(va - image_base) == nullptr) {
            return std::nullopt;
        }
        return va - image_base;
    }
    // The 64-bit address stored at rva, as an RVA.
    std::optional<std::uint64_t> stored_rva(std::uint64_t rva) const {
        return rva_of_va(read_at<std::uint64_t>(file, offset_of(rva)));
    }

    // Every 64-bit address the loader relocates: the RVAs where they are stored.
    std::vector<std::uint64_t> relocated_slots() const;
    std::vector<std::uint64_t> export_rvas() const;
    // The RVA of a symbol of the COFF symbol table, if the image has one.
    std::optional<std::uint64_t> symbol_rva(const std::string& wanted) const;
};

struct debug_entry {
    std::uint64_t offset;  // of the entry
    std::uint32_t type;
    std::uint32_t data_offset;
    std::uint32_t data_size;
};
std::vector<debug_entry> debug_entries(const pe_image& image);

// Whether b holds a's sections, each at the same address with the same bytes:
// a copy that lost only what lies outside them (the symbol table).
bool same_sections(const pe_image& a, const pe_image& b);

// The image checksum as the system computes it: the file's 16-bit words
// summed with end-around carry, the checksum field itself taken as 0, plus
// the file's length.
std::uint32_t pe_checksum(const bytes& file, std::uint64_t field);

}  // namespace fxaudit
