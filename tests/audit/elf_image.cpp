#include "tests/audit/elf_image.hpp"

#include <algorithm>

namespace fxaudit {

namespace {

constexpr std::uint32_t gnu_property_x86_feature_1_and = 0xC0000002;

// The feature words among the properties of one GNU property note's
// descriptor at [desc, desc + size).
void feature_words_of(const bytes& file, std::uint64_t desc, std::uint64_t size,
                      std::vector<std::uint64_t>& words) {
    for (std::uint64_t p = desc; p + 8 <= desc + size;) {
        const auto ptype = read_at<std::uint32_t>(file, p);
        const auto psize = read_at<std::uint32_t>(file, p + 4);
        if (ptype == gnu_property_x86_feature_1_and && psize >= 4) {
            words.push_back(p + 8);
        }
        p += 8 + ((psize + 7ull) & ~7ull);
    }
}

}  // namespace

elf_image::elf_image(const bytes& f) : file(f) {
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
    loads = binfmt::elf_loads::of(binfmt::byte_view(file));
}

std::uint64_t elf_image::offset_of(std::uint64_t addr) const {
    if (const auto at = loads.file_offset(addr)) return *at;
    throw bad_file("address " + std::to_string(addr) + " is not in the file");
}

std::uint64_t elf_image::segment_offset(std::size_t i) const {
    return read_at<elf::header>(file, 0).phoff + sizeof(elf::segment) * i;
}

std::vector<std::uint64_t> elf_image::feature_words() const {
    std::vector<std::uint64_t> words;
    for (const auto& s : sections) {
        if (s.type != elf::sht_note) {
            continue;
        }
        for (std::uint64_t n = s.offset; n + sizeof(elf::note) <= s.offset + s.size;) {
            const auto [namesz, descsz, type] = read_at<elf::note>(file, n);
            const auto name = n + sizeof(elf::note);
            const auto desc = name + ((namesz + 3ull) & ~3ull);
            if (type == elf::nt_gnu_property_type_0 && namesz == 4 &&
                read_at<std::uint32_t>(file, name) == 0x00554E47) {
                feature_words_of(file, desc, descsz, words);
            }
            n = desc + ((descsz + 7ull) & ~7ull);
        }
    }
    return words;
}

std::set<std::uint64_t> elf_image::handed_out_code() const {
    std::set<std::uint64_t> code;
    for (const auto& s : segments) {
        if (s.type == elf::pt_load && (s.flags & elf::pf_x) != 0) {
            taken_by_code(
                file, s.offset, s.filesz, s.vaddr, [&](std::uint64_t a) { return is_code(a); },
                [&](std::uint64_t a) { code.insert(a); });
        }
    }
    for (const auto& s : sections) {
        if (s.type == elf::sht_rela && s.entsize == sizeof(elf::rela)) {
            for (std::uint64_t r = s.offset; r + sizeof(elf::rela) <= s.offset + s.size;
                 r += sizeof(elf::rela)) {
                const auto rela = read_at<elf::rela>(file, r);
                const auto addend = static_cast<std::uint64_t>(rela.addend);
                if ((rela.info & 0xFFFFFFFF) == elf::r_relative && is_code(addend)) {
                    code.insert(addend);
                }
            }
        }
        if (s.type == elf::sht_dynsym && s.entsize == sizeof(elf::symbol)) {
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
std::vector<std::uint64_t> elf_image::canary_reads() const {
    std::vector<std::uint64_t> reads;
    for (const auto& s : segments) {
        if (s.type != elf::pt_load || (s.flags & elf::pf_x) == 0) {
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

}  // namespace fxaudit
