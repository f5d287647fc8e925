#include "tests/audit/pe_image.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace fxaudit {

pe_image::pe_image(const bytes& f) : file(f) {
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
    std::vector<pe::section_header> headers;
    for (std::uint16_t i = 0; i < coff.number_of_sections; ++i) {
        const auto s = read_at<pe::section_header>(file, table + sizeof(pe::section_header) * i);
        char name[9] = {};
        std::memcpy(name, s.name, sizeof s.name);
        sections.push_back({name, s.virtual_address, s.virtual_size, s.pointer_to_raw_data,
                            s.size_of_raw_data, s.characteristics});
        headers.push_back(s);
    }
    map = binfmt::pe_sections(std::move(headers), optional().size_of_headers);
}

std::uint64_t pe_image::offset_of(std::uint64_t rva) const {
    if (const auto at = map.file_offset(rva)) return *at;
    throw bad_file("address " + std::to_string(rva) + " is not in the file");
}

std::vector<std::uint64_t> pe_image::relocated_slots() const {
    std::vector<std::uint64_t> slots;
    const auto rva = directory_rva(pe::dir_basereloc);
    const auto size = directory_size(pe::dir_basereloc);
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

std::vector<std::uint64_t> pe_image::export_rvas() const {
    std::vector<std::uint64_t> rvas;
    if (directory_size(pe::dir_export) == 0) {
        return rvas;
    }
    const auto dir = read_at<pe::export_directory>(file, offset_of(directory_rva(pe::dir_export)));
    for (std::uint32_t i = 0; i < dir.number_of_functions && i < 0x10000; ++i) {
        rvas.push_back(
            read_at<std::uint32_t>(file, offset_of(dir.address_of_functions + 4ull * i)));
    }
    return rvas;
}

std::optional<std::uint64_t> pe_image::symbol_rva(const std::string& wanted) const {
    if (named_by != nullptr) return named_by->symbol_rva(wanted);
    const auto strings = symbol_table + sizeof(pe::coff_symbol) * symbol_count;
    const binfmt::byte_view view(file);
    for (std::uint64_t i = 0; symbol_table != 0 && i < symbol_count; ++i) {
        const auto s = read_at<pe::coff_symbol>(file, symbol_table + sizeof(pe::coff_symbol) * i);
        std::string name;
        if (s.name.long_name.zeroes == 0) {
            const auto text = view.text(strings + s.name.long_name.offset, view.size(),
                                        static_cast<std::size_t>(view.size()));
            if (!text) throw bad_file("a symbol's name runs past the end of the file");
            name = *text;
        } else {
            for (int k = 0; k < 8 && s.name.short_name[k] != 0; ++k) {
                name += s.name.short_name[k];
            }
        }
        const auto section = s.section_number;
        if (name == wanted && section > 0 && static_cast<std::size_t>(section) <= sections.size()) {
            return sections[static_cast<std::size_t>(section - 1)].rva + s.value;
        }
        i += s.number_of_aux_symbols;  // auxiliary records
    }
    return std::nullopt;
}

std::vector<debug_entry> debug_entries(const pe_image& image) {
    std::vector<debug_entry> entries;
    if (image.directory_size(pe::dir_debug) == 0) {
        return entries;
    }
    const auto dir = image.offset_of(image.directory_rva(pe::dir_debug));
    for (std::uint64_t e = 0;
         e + sizeof(pe::debug_directory) <= image.directory_size(pe::dir_debug);
         e += sizeof(pe::debug_directory)) {
        const auto d = read_at<pe::debug_directory>(image.file, dir + e);
        entries.push_back({dir + e, d.type, d.pointer_to_raw_data, d.size_of_data});
    }
    return entries;
}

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

}  // namespace fxaudit
