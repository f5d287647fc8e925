// The marks of a PE32+ image's layout: ASLR and NX with no section both
// writable and executable, a base relocation for every stored address,
// unwind information and a right checksum.
#include <set>
#include <vector>

#include "tests/audit/pe_marks.hpp"

namespace fxaudit {

namespace {

// Address-shaped values outside the code that no base relocation covers:
// aligned 8-byte values that point into the image (RVAs of their places).
std::vector<std::uint64_t> unrelocated_addresses(const pe_image& image) {
    const auto slots = image.relocated_slots();
    const std::set<std::uint64_t> relocated(slots.begin(), slots.end());
    std::vector<std::uint64_t> missing;
    for (const auto& s : image.sections) {
        if ((s.characteristics & pe::scn_mem_execute) != 0) {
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

void audit_aslr_nx(const pe_image& image, report& r) {
    const auto dll = image.dll_characteristics();
    r.check("aslr_nx", (dll & pe::dll_dynamic_base) != 0, "DYNAMIC_BASE is not set");
    r.check("aslr_nx", (dll & pe::dll_high_entropy_va) != 0, "HIGH_ENTROPY_VA is not set");
    r.check("aslr_nx", (dll & pe::dll_nx_compat) != 0, "NX_COMPAT is not set");
    r.check("aslr_nx", image.directory_size(pe::dir_basereloc) != 0, "no base relocations");
    constexpr std::uint32_t both = pe::scn_mem_write | pe::scn_mem_execute;
    for (const auto& s : image.sections) {
        r.check("aslr_nx", (s.characteristics & both) != both,
                "section " + s.name + " is both writable and executable");
    }
}

// The relocation of one data pointer (not one into code, which would also
// leave the guard table with an entry no longer handed out) made padding.
void unrelocate_a_data_pointer(bytes& file, const pe_image& image) {
    const auto rva = image.directory_rva(pe::dir_basereloc);
    const auto size = image.directory_size(pe::dir_basereloc);
    for (std::uint64_t at = 0; at + sizeof(pe::relocation_block) <= size;) {
        const auto [page, block] = read_at<pe::relocation_block>(file, image.offset_of(rva + at));
        for (std::uint64_t e = sizeof(pe::relocation_block); e + 2 <= block; e += 2) {
            const auto place = image.offset_of(rva + at + e);
            const auto entry = read_at<std::uint16_t>(file, place);
            const auto target = image.stored_rva(page + (entry & 0xFFFu));
            if ((entry >> 12) == pe::rel_dir64 && target && !image.is_code(*target)) {
                write_at<std::uint16_t>(file, place, 0);
                return;
            }
        }
        at += block < 8 ? size : block;
    }
    throw bad_file("no relocated data pointer to take away");
}

}  // namespace

void audit_layout_marks(const pe_image& image, report& r) {
    audit_aslr_nx(image, r);
    const auto unrelocated = unrelocated_addresses(image);
    r.check(
        "relocated", unrelocated.empty(),
        unrelocated.empty()
            ? ""
            : "the address stored at " + std::to_string(image.image_base + unrelocated.front()) +
                  " has no base relocation (" + std::to_string(unrelocated.size()) + " in all)");
    r.check("unwind", image.directory_size(pe::dir_exception) != 0,
            "no exception directory: Windows cannot unwind through the library's frames");
    const auto stored = read_at<std::uint32_t>(image.file, image.checksum_offset());
    const auto computed = pe_checksum(image.file, image.checksum_offset());
    r.check("checksum", stored == computed,
            "the header's CheckSum is " + std::to_string(stored) + ", the file's " +
                std::to_string(computed));
}

bool take_away_layout_mark(bytes& file, const pe_image& image, const std::string& mark) {
    if (mark == "aslr_nx") {
        write_at<std::uint16_t>(
            file, image.dll_characteristics_offset(),
            static_cast<std::uint16_t>(image.dll_characteristics() & ~pe::dll_high_entropy_va));
    } else if (mark == "relocated") {
        unrelocate_a_data_pointer(file, image);
    } else if (mark == "unwind") {
        write_at<std::uint64_t>(file, image.directory_offset(pe::dir_exception), 0);
    } else if (mark == "checksum") {
        write_at<std::uint32_t>(file, image.checksum_offset(),
                                read_at<std::uint32_t>(file, image.checksum_offset()) ^ 1);
    } else {
        return false;
    }
    return true;
}

}  // namespace fxaudit
