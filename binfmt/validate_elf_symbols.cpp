// The ELF validator's symbols: what the file imports and exports, the
// versions its symbols name, and the two entry points.

#include <algorithm>
#include <string>
#include <string_view>

#include "binfmt/validate_elf.hpp"

namespace binfmt::elf_validation {

void reader::read_symbols() {
    for (std::uint64_t i = 0; i < nsyms_; ++i) {
        const elf::symbol s = symbol(i);
        const std::string_view name = string_at(s.name, "a symbol's name");
        if (i == 0) continue;
        if (s.shndx == shn_undef)
            judge_undefined_symbol(name);
        else
            judge_defined_symbol(s, name);
    }
}

void reader::judge_undefined_symbol(std::string_view name) {
    if (is_runtime_symbol(name))
        runtime_references_ = true;
    else
        foreign_imports_ = true;
    if (!is_runtime_symbol(name) || !instrumented_build)
        breach("it imports a symbol (" + detail::shown_name(name) + ")");
}

void reader::judge_defined_symbol(const elf::symbol& s, std::string_view name) {
    const std::uint8_t type = s.info & 0xF;
    if (type == stt_gnu_ifunc) breach("it runs resolvers of its symbols when it is loaded");
    const std::uint8_t bind = s.info >> 4;
    if ((bind == stb_global || bind == stb_weak) && (s.other & 3) == 0 && name != "mcn_main" &&
        name != "zqvercn1" && !(instrumented_build && is_runtime_symbol(name)))
        breach("it exports a symbol other than its entry points (" + detail::shown_name(name) +
               "), which the loader may bind to another library's of that name");
    if (type == stt_tls) breach("it has thread-local storage");
    if (s.shndx < shn_loreserve && !sections_.empty() && s.shndx >= sections_.size())
        refuse("a symbol names a section that does not exist");
}

void reader::version_walk::spend(std::string_view what) {
    if (budget-- == 0) refuse("its " + std::string(what) + " go round in circles");
}

void reader::read_versions() {
    version_walk walk{.budget = f_.size() / sizeof(elf::verdaux)};
    read_version_definitions(walk);
    read_version_needs(walk);
    read_symbol_versions(walk.highest);
}

void reader::read_version_definitions(version_walk& walk) {
    bool present = false;
    const std::uint64_t verdef = once(dt_verdef, &present);
    if (!present) return;
    const std::uint64_t n = once(dt_verdefnum);
    std::uint64_t at = verdef;
    for (std::uint64_t k = 0; k < n; ++k) {
        walk.spend("version definitions");
        const auto d =
            f_.at<elf::verdef>(file_offset(at, sizeof(elf::verdef), "a version definition"));
        loader_reads(at, sizeof(elf::verdef), "a version definition");
        if (d.version != 1) refuse("a version definition has an unknown format");
        walk.highest = std::max<std::uint64_t>(walk.highest, d.ndx & 0x7FFF);
        std::uint64_t aux = at + d.aux;
        for (std::uint16_t c = 0; c < d.cnt; ++c) {
            walk.spend("version definitions");
            const auto a =
                f_.at<elf::verdaux>(file_offset(aux, sizeof(elf::verdaux), "a version name"));
            loader_reads(aux, sizeof(elf::verdaux), "a version name");
            string_at(a.name, "a version name");
            aux += a.next;
        }
        if ((d.next == 0) != (k + 1 == n))
            refuse("the version definitions do not agree with their count");
        at += d.next;
    }
}

void reader::read_version_needs(version_walk& walk) {
    bool present = false;
    const std::uint64_t verneed = once(dt_verneed, &present);
    if (!present) return;
    breach("it needs versions of other libraries");
    const std::uint64_t n = once(dt_verneednum);
    std::uint64_t at = verneed;
    for (std::uint64_t k = 0; k < n; ++k) {
        walk.spend("version needs");
        const auto d = f_.at<elf::verneed>(file_offset(at, sizeof(elf::verneed), "a version need"));
        loader_reads(at, sizeof(elf::verneed), "a version need");
        if (d.version != 1) refuse("a version need has an unknown format");
        string_at(d.file, "a needed library's name");
        std::uint64_t aux = at + d.aux;
        for (std::uint16_t c = 0; c < d.cnt; ++c) {
            walk.spend("version needs");
            const auto a =
                f_.at<elf::vernaux>(file_offset(aux, sizeof(elf::vernaux), "a needed version"));
            loader_reads(aux, sizeof(elf::vernaux), "a needed version");
            string_at(a.name, "a needed version's name");
            walk.highest = std::max<std::uint64_t>(walk.highest, a.other & 0x7FFF);
            aux += a.next;
        }
        if ((d.next == 0) != (k + 1 == n))
            refuse("the version needs do not agree with their count");
        at += d.next;
    }
}

void reader::read_symbol_versions(std::uint64_t highest) {
    bool present = false;
    const std::uint64_t versym = once(dt_versym, &present);
    if (!present) return;
    const std::uint64_t v = file_offset(versym, nsyms_ * 2, "the symbol versions");
    loader_reads(versym, nsyms_ * 2, "the symbol versions");
    for (std::uint64_t i = 0; i < nsyms_; ++i)
        if ((f_.at<std::uint16_t>(v + 2 * i) & 0x7FFF) > highest)
            refuse("a symbol has a version that is not defined");
}

// The one defined symbol of that name, copied into keep; nullptr if none.
const elf::symbol* reader::defined_once(std::string_view wanted, elf::symbol& keep) const {
    const elf::symbol* found = nullptr;
    for (std::uint64_t i = 1; i < nsyms_; ++i) {
        const elf::symbol s = symbol(i);
        if (s.shndx == shn_undef || string_at(s.name, "a symbol's name") != wanted) continue;
        if (found) refuse("it defines " + std::string(wanted) + " twice");
        keep = s;
        found = &keep;
    }
    return found;
}

// mcn_main or zqvercn1: one defined, visible function symbol whose code lies
// in an executable segment and, if the file has sections, in an executable
// section.
std::uint64_t reader::find_entry(std::string_view wanted) const {
    using detail::refuse_not_library;
    const std::string name(wanted);
    elf::symbol keep{};
    const elf::symbol* found = defined_once(wanted, keep);
    if (!found) refuse_not_library("it exports no " + name);
    const std::uint8_t bind = found->info >> 4;
    const std::uint8_t visibility = found->other & 3;
    if ((bind != stb_global && bind != stb_weak) || (visibility != 0 && visibility != 3))
        refuse_not_library("it exports no " + name);
    if ((found->info & 0xF) != stt_func) refuse_not_library("its " + name + " is not a function");
    const std::uint64_t size = std::max<std::uint64_t>(found->size, 1);
    const auto loads = loads_.all();
    const bool in_code = std::any_of(loads.begin(), loads.end(), [&](const elf::segment& g) {
        return (g.flags & pf_x) && found->value >= g.vaddr &&
               inside(found->value - g.vaddr, size, g.filesz);
    });
    if (found->shndx >= shn_loreserve || !in_code)
        refuse_not_library("its " + name + " does not lie in its code");
    if (!sections_.empty()) {
        const elf::section& sec = sections_[found->shndx];
        if ((sec.flags & (shf_alloc | shf_execinstr)) != (shf_alloc | shf_execinstr) ||
            sec.type == sht_nobits || found->value < sec.addr ||
            !inside(found->value - sec.addr, size, sec.size))
            refuse_not_library("its " + name + " does not lie in its code");
    }
    return found->value;
}

}  // namespace binfmt::elf_validation
