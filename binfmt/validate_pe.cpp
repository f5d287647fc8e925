// The PE validator: an x64 DLL is refused unless its headers, sections and
// every table the Windows loader or GetProcAddress follows lie inside the
// image and agree, and mcn_main and zqvercn1 are exported by name at
// ordinals 1 and 2, not forwarded, as code of an executable section.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "binfmt/address_map.hpp"
#include "binfmt/byte_view.hpp"
#include "binfmt/pe.hpp"
#include "binfmt/refuse.hpp"
#include "binfmt/validate.hpp"

namespace binfmt {

namespace {

using namespace pe;
using detail::refuse;

// What a library's own DLL entry is: "mov eax, 1; ret", success for every
// notification and nothing else. An entry of any other form is code of the
// file that would run inside LoadLibrary, before the host has called
// anything: it breaks the contract.
constexpr std::uint8_t trivial_entry[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};

class pe_reader {
public:
    pe_reader(std::span<const std::uint8_t> file, const load_rules& rules, image_reads* reads)
        : f_(file, reads), rules_(rules) {}

    entry_offsets check() {
        read_headers();
        read_sections();
        for (std::uint32_t i = 0; i < opt_.number_of_rva_and_sizes; ++i) check_directory_range(i);
        read_exports();
        read_imports();
        read_delay_imports();
        read_resources();
        read_exceptions();
        read_debug();
        read_tls();
        read_other_directories();
        entry_offsets e{find_entry("mcn_main", 1), find_entry("zqvercn1", 2)};
        read_relocations();
        read_entry_point();
        judge_contract();
        return e;
    }

private:
    byte_view f_;
    const load_rules& rules_;
    file_header fh_{};
    optional_header opt_{};
    std::vector<data_directory> dirs_;
    std::vector<section_header> sections_;  // in the order of the section table
    pe_sections map_;                       // the same, once judged laid out in order
    // The export table, as read.
    export_directory ex_{};
    std::vector<std::uint32_t> functions_;
    std::vector<std::string> names_;
    std::vector<std::uint16_t> ordinals_;
    std::vector<std::string> contract_;
    // Thunk entries still to be read: a file has no more entries than it
    // has 8-byte words, so descriptors that share tables cannot make the
    // walk longer than the file.
    std::uint64_t thunk_budget_ = 0;
    bool relocates_code_ = false;

    void breach(std::string what) { contract_.push_back(std::move(what)); }

    data_directory dir(int i) const {
        return static_cast<std::uint32_t>(i) < dirs_.size() ? dirs_[static_cast<std::size_t>(i)]
                                                            : data_directory{};
    }

    void read_headers() {
        if (f_.size() < sizeof(dos_header))
            refuse("not a PE file: it is shorter than a DOS header");
        const auto dos = f_.at<dos_header>(0);
        if (dos.magic != dos_magic) refuse("not a PE file");
        const std::uint64_t nt = dos.new_header;
        if (f_.read<std::uint32_t>(nt + offsetof(nt_headers, signature), "its PE header") !=
            nt_signature)
            refuse("not a PE file");
        fh_ = f_.read<file_header>(nt + offsetof(nt_headers, file), "its file header");
        if (fh_.machine != machine_x64) refuse("not an x64 image");
        if (!(fh_.characteristics & file_dll) || !(fh_.characteristics & file_executable_image))
            refuse("not a DLL");
        const std::uint64_t opt_at = nt + offsetof(nt_headers, optional);
        opt_ = f_.read<optional_header>(opt_at, "its optional header");
        if (opt_.magic != pe32_plus_magic) refuse("not a 64-bit image");
        if (opt_.number_of_rva_and_sizes > 16 ||
            fh_.size_of_optional_header <
                sizeof(optional_header) +
                    sizeof(data_directory) * std::uint64_t{opt_.number_of_rva_and_sizes})
            refuse("its optional header does not agree with its directory count");
        for (std::uint32_t i = 0; i < opt_.number_of_rva_and_sizes; ++i)
            dirs_.push_back(f_.read<data_directory>(
                opt_at + sizeof(optional_header) + sizeof(data_directory) * std::uint64_t{i},
                "its data directories"));
        const std::uint32_t sa = opt_.section_alignment, fa = opt_.file_alignment;
        if (!detail::is_power_of_two(sa) || !detail::is_power_of_two(fa) || fa > sa || fa < 512 ||
            fa > 65536)
            refuse("its section and file alignments are wrong");
        // Below a page the loader maps the whole image as one writable and
        // executable view, whatever the sections ask for.
        if (sa < 4096) refuse("its sections are aligned below the page size");
        if (opt_.size_of_image == 0 || opt_.size_of_image % sa != 0 ||
            opt_.size_of_image > detail::largest_image)
            refuse("its image size is wrong");
        if (opt_.image_base % 0x10000 != 0) refuse("its image base is not aligned");
        if (fh_.number_of_sections == 0 || fh_.number_of_sections > 96)
            refuse("it has no sections, or too many");
        const std::uint64_t table = opt_at + fh_.size_of_optional_header;
        const std::uint64_t table_end =
            table + sizeof(section_header) * std::uint64_t{fh_.number_of_sections};
        if (table_end > opt_.size_of_headers || opt_.size_of_headers > f_.size() ||
            opt_.size_of_headers > opt_.size_of_image)
            refuse("its headers lie outside the file");
        for (std::uint16_t i = 0; i < fh_.number_of_sections; ++i)
            sections_.push_back(
                f_.at<section_header>(table + sizeof(section_header) * std::uint64_t{i}));
        // The linker's symbol table, records and then its strings, which
        // begin with their own size.
        if (fh_.symbol_table != 0 || fh_.number_of_symbols != 0) {
            const std::uint64_t strings =
                fh_.symbol_table + sizeof(coff_symbol) * std::uint64_t{fh_.number_of_symbols};
            if (!f_.has(fh_.symbol_table, strings - fh_.symbol_table) ||
                !f_.has(strings, f_.read<std::uint32_t>(strings, "its symbol table's strings")))
                refuse("its symbol table lies outside the file");
        }
    }

    static std::uint64_t align_up(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }
    static std::uint64_t virtual_size(const section_header& s) {
        return pe_sections::virtual_size(s);
    }
    static std::uint64_t backed_size(const section_header& s) {
        return pe_sections::backed_size(s);
    }

    void read_sections() {
        std::uint64_t next = align_up(opt_.size_of_headers, opt_.section_alignment);
        for (const auto& s : sections_) {
            if (s.virtual_address != next)
                refuse("its sections are not laid out one after another");
            const std::uint64_t vs = virtual_size(s);
            if (vs == 0) refuse("a section is empty");
            if ((s.characteristics & scn_mem_write) && (s.characteristics & scn_mem_execute))
                refuse("a section is both writable and executable");
            if (s.size_of_raw_data && (s.pointer_to_raw_data % opt_.file_alignment != 0 ||
                                       !f_.has(s.pointer_to_raw_data, s.size_of_raw_data)))
                refuse("a section lies outside the file");
            next = s.virtual_address + align_up(vs, opt_.section_alignment);
            if (next > opt_.size_of_image) refuse("a section lies outside the image");
        }
        if (next != opt_.size_of_image) refuse("its image size does not agree with its sections");
        map_ = pe_sections(sections_, opt_.size_of_headers);
    }

    const section_header* section_of(std::uint64_t rva, std::uint64_t size) const {
        return map_.holding(rva, size);
    }

    // The file offset of [rva, rva + size), which must lie in the file-backed
    // part of one section or in the headers.
    std::uint64_t file_offset(std::uint64_t rva, std::uint64_t size, std::string_view what) const {
        if (const auto at = map_.file_offset(rva, size)) return *at;
        outside_the_image(what);
    }
    // Out of line, so that the lookup every table entry goes through stays
    // small enough to be inlined.
    [[noreturn, gnu::cold, gnu::noinline]] static void outside_the_image(std::string_view what) {
        refuse(std::string(what) + " lies outside the image");
    }

    // A zero-terminated name at rva, inside one section.
    std::string name_at(std::uint64_t rva, std::string_view what, std::size_t max = 512) const {
        const std::uint64_t at = file_offset(rva, 1, what);
        std::uint64_t limit = at;
        if (const section_header* s = map_.backing(rva))
            limit = s->pointer_to_raw_data + backed_size(*s);
        if (inside(rva, 1, opt_.size_of_headers)) limit = opt_.size_of_headers;
        const auto t = f_.text(at, limit, max);
        if (!t) refuse(std::string(what) + " runs past its section");
        return std::string(*t);
    }

    void check_directory_range(std::uint32_t i) {
        const data_directory d = dirs_[i];
        if (d.rva == 0 && d.size == 0) return;
        if (i == dir_security) {
            if (!f_.has(d.rva, d.size)) refuse("its certificate table lies outside the file");
            return;
        }
        if (i == dir_architecture || i == dir_globalptr || i == dir_reserved)
            refuse("it has a data directory that must be empty (" + std::to_string(i) + ")");
        if (!inside(d.rva, d.size, opt_.size_of_image) || d.rva == 0)
            refuse("its data directory " + std::to_string(i) + " lies outside the image");
    }

    void read_exports() {
        const data_directory d = dir(dir_export);
        if (d.rva == 0 && d.size == 0) return;
        if (d.size < sizeof(export_directory)) refuse("its export directory is too small");
        file_offset(d.rva, d.size, "its export directory");
        ex_ = f_.at<export_directory>(file_offset(d.rva, sizeof ex_, "its export directory"));
        if (ex_.number_of_functions > 65536 || ex_.number_of_names > ex_.number_of_functions)
            refuse("its export directory counts more entries than an image can have");
        if (ex_.base == 0 || ex_.base > 65536)
            refuse("its export directory has a wrong ordinal base");
        name_at(ex_.name, "the name in its export directory");
        const std::uint64_t fn =
            file_offset(ex_.address_of_functions, 4 * std::uint64_t{ex_.number_of_functions},
                        "its export address table");
        const std::uint64_t nm = file_offset(
            ex_.address_of_names, 4 * std::uint64_t{ex_.number_of_names}, "its export name table");
        const std::uint64_t od =
            file_offset(ex_.address_of_name_ordinals, 2 * std::uint64_t{ex_.number_of_names},
                        "its export ordinal table");
        for (std::uint32_t i = 0; i < ex_.number_of_functions; ++i) {
            const auto rva = f_.at<std::uint32_t>(fn + 4 * std::uint64_t{i});
            functions_.push_back(rva);
            if (rva == 0) continue;
            if (rva >= opt_.size_of_image) refuse("an export lies outside the image");
            if (is_forwarded(rva)) name_at(rva, "a forwarded export's target");
        }
        for (std::uint32_t i = 0; i < ex_.number_of_names; ++i) {
            names_.push_back(
                name_at(f_.at<std::uint32_t>(nm + 4 * std::uint64_t{i}), "an export's name"));
            ordinals_.push_back(f_.at<std::uint16_t>(od + 2 * std::uint64_t{i}));
            if (ordinals_.back() >= ex_.number_of_functions)
                refuse("an export's name leads to no entry");
            // GetProcAddress finds names by binary search.
            if (i > 0 && !(names_[i - 1] < names_[i])) refuse("its export names are not sorted");
        }
        std::size_t used = 0;
        for (auto rva : functions_) used += rva != 0;
        if (used > 2 || ex_.number_of_names > 2)
            breach("it exports more than mcn_main and zqvercn1");
    }

    bool is_forwarded(std::uint32_t rva) const {
        const data_directory d = dir(dir_export);
        return rva >= d.rva && rva - d.rva < d.size;
    }

    // A thunk table: 64-bit entries up to a zero one, each an ordinal or a
    // hint and name.
    void thunk_table(std::uint32_t rva, std::string_view what) {
        for (std::uint64_t k = 0;; ++k) {
            if (k > 65536) refuse(std::string(what) + " has no end");
            if (thunk_budget_-- == 0)
                refuse("its import tables hold more entries than the file has room for");
            const auto t = f_.at<std::uint64_t>(file_offset(rva + 8 * k, 8, what));
            if (t == 0) return;
            if (t >> 63) continue;
            if (t > 0x7FFFFFFF) refuse(std::string(what) + " has a wrong entry");
            file_offset(t, 2, what);
            name_at(t + 2, what);
        }
    }

    void read_imports() {
        const data_directory d = dir(dir_import);
        if (d.rva == 0 && d.size == 0) return;
        thunk_budget_ = f_.size() / 8;
        for (std::uint64_t k = 0;; ++k) {
            if (k > 4096) refuse("its import table has no end");
            const auto at = file_offset(d.rva + sizeof(import_descriptor) * k,
                                        sizeof(import_descriptor), "its import table");
            const auto imp = f_.at<import_descriptor>(at);
            if (imp.original_first_thunk == 0 && imp.name == 0 && imp.first_thunk == 0) return;
            const std::string dll = name_at(imp.name, "an imported DLL's name");
            if (imp.first_thunk == 0) refuse("its import table has an entry without addresses");
            thunk_table(imp.original_first_thunk ? imp.original_first_thunk : imp.first_thunk,
                        "its import lookup table");
            thunk_table(imp.first_thunk, "its import address table");
            breach("it imports from " + detail::shown_name(dll));
        }
    }

    void read_delay_imports() {
        const data_directory d = dir(dir_delay_import);
        if (d.rva == 0 && d.size == 0) return;
        const auto at = file_offset(d.rva, sizeof(delay_descriptor), "its delay import table");
        const auto imp = f_.at<delay_descriptor>(at);
        if (imp.name != 0)
            breach("it imports from " +
                   detail::shown_name(name_at(imp.name, "a delay-imported DLL's name")));
    }

    void resource_directory(std::uint64_t base, std::uint64_t size, std::uint64_t offset, int depth,
                            std::uint64_t& budget) {
        if (depth > 8) refuse("its resource tree is too deep");
        if (!inside(offset, sizeof(pe::resource_directory), size))
            refuse("its resource tree lies outside its directory");
        const auto dir_rec = f_.at<pe::resource_directory>(
            file_offset(base + offset, sizeof(pe::resource_directory), "its resource tree"));
        const std::uint64_t n = std::uint64_t{dir_rec.named_entries} + dir_rec.id_entries;
        if (n > budget) refuse("its resource tree has too many entries");
        budget -= n;
        const std::uint64_t entries = offset + sizeof(pe::resource_directory);
        if (!inside(entries, n * sizeof(resource_entry), size))
            refuse("its resource tree lies outside its directory");
        for (std::uint64_t k = 0; k < n; ++k) {
            const auto e =
                f_.at<resource_entry>(file_offset(base + entries + sizeof(resource_entry) * k,
                                                  sizeof(resource_entry), "its resource tree"));
            if (e.name >> 31) {
                const std::uint64_t at = e.name & 0x7FFFFFFF;
                if (!inside(at, 2, size)) refuse("a resource name lies outside its directory");
                const auto length =
                    f_.at<std::uint16_t>(file_offset(base + at, 2, "a resource name"));
                if (!inside(at + 2, 2 * std::uint64_t{length}, size))
                    refuse("a resource name lies outside its directory");
            }
            if (e.offset >> 31) {
                resource_directory(base, size, e.offset & 0x7FFFFFFF, depth + 1, budget);
            } else {
                if (!inside(e.offset, sizeof(resource_data), size))
                    refuse("a resource lies outside its directory");
                const auto data = f_.at<resource_data>(
                    file_offset(base + e.offset, sizeof(resource_data), "a resource"));
                file_offset(data.rva, data.size, "a resource's data");
            }
        }
    }

    void read_resources() {
        const data_directory d = dir(dir_resource);
        if (d.rva == 0 && d.size == 0) return;
        file_offset(d.rva, d.size, "its resource directory");
        std::uint64_t budget = 65536;
        resource_directory(d.rva, d.size, 0, 0, budget);
    }

    // A directory that is an array of records of type T, each given to check.
    template <class T, class Check>
    void each_record(int index, const std::string& what, Check check) const {
        const data_directory d = dir(index);
        if (d.rva == 0 && d.size == 0) return;
        if (d.size % sizeof(T) != 0) refuse(what + " has a wrong size");
        const auto at = file_offset(d.rva, d.size, what);
        for (std::uint64_t k = 0; k < d.size; k += sizeof(T)) check(f_.at<T>(at + k));
    }

    void read_exceptions() {
        each_record<runtime_function>(
            dir_exception, "its exception table", [&](const runtime_function& r) {
                if (r.begin >= r.end || r.end > opt_.size_of_image)
                    refuse("its exception table names code outside the image");
                file_offset(r.unwind & ~1u, 4, "unwind data in its exception table");
            });
    }

    // Base relocations change the image after this reading: none may land
    // where the loader reads or runs, or where this reader compared a
    // value, or the image loaded would differ from the one judged. That
    // is the headers, every data directory and the code. In the load
    // configuration and the TLS directory, whose pointers the loader itself
    // relocates, only a field that holds an address of the image may be
    // relocated. A 64-bit
    // image relocates 64-bit addresses only.
    void read_relocations() {
        const data_directory d = dir(dir_basereloc);
        if (d.rva == 0 && d.size == 0) return;
        const auto at = file_offset(d.rva, d.size, "its relocation table");
        std::uint64_t k = 0;
        while (k < d.size) {
            if (!inside(k, sizeof(relocation_block), d.size))
                refuse("its relocation table has a broken block");
            const auto [page, block] = f_.at<relocation_block>(at + k);
            if (block < sizeof(relocation_block) || block % 2 != 0 || !inside(k, block, d.size))
                refuse("its relocation table has a broken block");
            for (std::uint64_t e = sizeof(relocation_block); e < block; e += 2) {
                const auto entry = f_.at<std::uint16_t>(at + k + e);
                const unsigned type = entry >> 12;
                const std::uint64_t target = std::uint64_t{page} + (entry & 0xFFF);
                if (type == rel_absolute) continue;
                if (type != rel_dir64)
                    refuse(
                        "its relocation table has an entry of a kind a 64-bit image "
                        "cannot have (" +
                        std::to_string(type) + ")");
                const section_header* s = section_of(target, 8);
                if (!s) refuse("a relocation writes outside the image's sections");
                relocation_target(target, *s);
            }
            k += block;
        }
    }

    void relocation_target(std::uint64_t target, const section_header& s) {
        const auto overlaps = [&](std::uint64_t rva, std::uint64_t size) {
            return size != 0 && target < rva + size && rva < target + 8;
        };
        // Code that the loader changes is no longer the code that was judged
        // (the entry stub among it): a breach of the contract, which a
        // foreign library built by a linker that keeps tables in its code
        // may commit, its code running as it loads all the same.
        if (s.characteristics & scn_mem_execute) {
            if (!relocates_code_) breach("a relocation changes its code as it is loaded");
            relocates_code_ = true;
            return;
        }
        if (overlaps(0, opt_.size_of_headers)) refuse("a relocation writes into its headers");
        for (std::uint32_t i = 0; i < dirs_.size(); ++i) {
            const data_directory dd = dirs_[i];
            // (The security directory is a file range, which is not loaded.)
            if (i == dir_security || !overlaps(dd.rva, dd.size)) continue;
            if ((i == dir_load_config || i == dir_tls) && target % 8 == 0 && target >= dd.rva &&
                target + 8 <= std::uint64_t{dd.rva} + dd.size) {
                const auto value =
                    f_.address_at<std::uint64_t>(file_offset(target, 8, "a relocation"));
                if (value >= opt_.image_base && value - opt_.image_base < opt_.size_of_image)
                    continue;
            }
            refuse("a relocation writes into its data directory " + std::to_string(i) +
                   ", which the loader reads as it loads the file");
        }
    }

    void read_debug() {
        each_record<debug_directory>(
            dir_debug, "its debug directory", [&](const debug_directory& r) {
                if (r.pointer_to_raw_data && !f_.has(r.pointer_to_raw_data, r.size_of_data))
                    refuse("its debug data lies outside the file");
            });
    }

    // TLS callbacks run inside LoadLibrary. The directory holds addresses
    // for the preferred base.
    void read_tls() {
        const data_directory d = dir(dir_tls);
        if (d.rva == 0 && d.size == 0) return;
        breach("it has thread-local storage, whose callbacks run when it is loaded");
        // Addresses, which the loader relocates: judged as addresses.
        const auto t = f_.address_at<tls_directory>(
            file_offset(d.rva, sizeof(tls_directory), "its TLS directory"));
        auto rva_of = [&](std::uint64_t va, std::uint64_t size, std::string_view what) {
            if (va < opt_.image_base || !inside(va - opt_.image_base, size, opt_.size_of_image))
                refuse(std::string(what) + " lies outside the image");
            return va - opt_.image_base;
        };
        if (t.end_of_raw_data < t.start_of_raw_data) refuse("its TLS directory is broken");
        if (t.start_of_raw_data)
            rva_of(t.start_of_raw_data, t.end_of_raw_data - t.start_of_raw_data, "its TLS data");
        const section_header* s = section_of(rva_of(t.address_of_index, 4, "its TLS index"), 4);
        if (!s || !(s->characteristics & scn_mem_write)) refuse("its TLS index is not writable");
        if (!t.address_of_callbacks) return;
        const std::uint64_t list = rva_of(t.address_of_callbacks, 8, "its TLS callbacks");
        for (std::uint64_t k = 0;; ++k) {
            if (k > 4096) refuse("its TLS callbacks have no end");
            const auto cb =
                f_.address_at<std::uint64_t>(file_offset(list + 8 * k, 8, "its TLS callbacks"));
            if (cb == 0) return;
            const section_header* code = section_of(rva_of(cb, 1, "a TLS callback"), 1);
            if (!code || !(code->characteristics & scn_mem_execute))
                refuse("a TLS callback is not code");
        }
    }

    void read_other_directories() {
        const data_directory lc = dir(dir_load_config);
        if (lc.rva || lc.size) {
            const auto at = file_offset(lc.rva, lc.size, "its load configuration");
            const auto size = f_.at<std::uint32_t>(at);
            if (size < 4 || size > lc.size) refuse("its load configuration has a wrong size");
            constexpr auto cookie_at = offsetof(load_config_directory, security_cookie);
            if (size >= cookie_at + sizeof(load_config_directory::security_cookie)) {
                const auto cookie = f_.address_at<std::uint64_t>(at + cookie_at);
                if (cookie) {
                    const section_header* s = cookie >= opt_.image_base
                                                  ? section_of(cookie - opt_.image_base, 8)
                                                  : nullptr;
                    if (!s || !(s->characteristics & scn_mem_write))
                        refuse("its security cookie is not in its data");
                }
            }
        }
        const data_directory bound = dir(dir_bound_import);
        if ((bound.rva || bound.size) && !inside(bound.rva, bound.size, opt_.size_of_headers))
            refuse("its bound import table lies outside its headers");
        const data_directory iat = dir(dir_iat);
        if (iat.rva || iat.size) file_offset(iat.rva, iat.size, "its import address table");
        const data_directory clr = dir(dir_clr);
        if (clr.rva || clr.size) {
            file_offset(clr.rva, clr.size, "its runtime header");
            breach("it is a managed image");
        }
    }

    std::uint64_t find_entry(const std::string& wanted, std::uint32_t ordinal) const {
        using detail::refuse_not_library;
        const auto at = std::find(names_.begin(), names_.end(), wanted);
        if (at == names_.end()) refuse_not_library("it exports no " + wanted);
        const std::uint16_t index = ordinals_[static_cast<std::size_t>(at - names_.begin())];
        if (index + std::uint64_t{ex_.base} != ordinal)
            refuse_not_library("its export " + wanted + " is not ordinal " +
                               std::to_string(ordinal));
        const std::uint32_t rva = functions_[index];
        if (rva == 0) refuse_not_library("it exports no " + wanted);
        if (is_forwarded(rva))
            refuse_not_library("its export " + wanted + " is forwarded to " +
                               detail::shown_name(name_at(rva, "a forward")));
        const section_header* s = map_.backing(rva);
        if (!s) refuse_not_library("its export " + wanted + " lies outside the image's code");
        if (!(s->characteristics & scn_mem_execute))
            refuse_not_library("its export " + wanted + " is not code (it lies in data)");
        return rva;
    }

    void read_entry_point() {
        const std::uint32_t rva = opt_.address_of_entry_point;
        if (rva == 0) return;
        const section_header* s = map_.backing(rva);
        if (!s || !(s->characteristics & scn_mem_execute))
            refuse("its entry point does not lie in its code");
        // Where the loader changes the code, the entry's bytes in the file
        // are not the ones that run: no stub in such a file is the trivial
        // one (and the file breaks the contract already).
        const bool trivial =
            !relocates_code_ && map_.backing(rva, sizeof trivial_entry) == s &&
            std::ranges::equal(f_.span(file_offset(rva, sizeof trivial_entry, "its entry point"),
                                       sizeof trivial_entry),
                               trivial_entry);
        // Ahead of the others: it is what would run first.
        if (!trivial)
            contract_.insert(contract_.begin(),
                             "its DLL entry runs code of its own when it is loaded");
    }

    void judge_contract() const {
        if (rules_.allow_foreign || contract_.empty()) return;
        detail::refuse_contract(contract_.front());
    }
};

}  // namespace

entry_offsets validate_pe_image_noting(std::span<const std::uint8_t> file, const load_rules& rules,
                                       image_reads* reads) {
    return pe_reader(file, rules, reads).check();
}

entry_offsets validate_pe_image(std::span<const std::uint8_t> file, const load_rules& rules) {
    return validate_pe_image_noting(file, rules, nullptr);
}

}  // namespace binfmt
