// The marks of an ELF64 shared object: the IBT and SHSTK property, endbr64
// at every code address it hands out, the canary read, and RELRO with
// BIND_NOW and no executable stack or writable code.
#include <algorithm>

#include "tests/audit/elf_image.hpp"

namespace fxaudit {

namespace {

constexpr std::uint32_t feature_ibt = 1, feature_shstk = 2;
constexpr std::uint32_t endbr64 = 0xFA1E0FF3;  // F3 0F 1E FA, as a little-endian word

bool starts_with_endbr64(const elf_image& image, std::uint64_t addr) {
    return read_at<std::uint32_t>(image.file, image.offset_of(addr)) == endbr64;
}

void audit_ibt_shstk(const elf_image& image, report& r) {
    const auto words = image.feature_words();
    const bool marked =
        !words.empty() && std::all_of(words.begin(), words.end(), [&](std::uint64_t w) {
            return (read_at<std::uint32_t>(image.file, w) & (feature_ibt | feature_shstk)) ==
                   (feature_ibt | feature_shstk);
        });
    r.check("ibt_shstk", marked, "the GNU property note does not mark IBT and SHSTK");
}

void audit_endbr(const elf_image& image, report& r) {
    const auto code_addresses = image.handed_out_code();
    r.notes["endbr"] = std::to_string(code_addresses.size()) + " code addresses handed out";
    for (const auto code : code_addresses) {
        r.check("endbr", starts_with_endbr64(image, code),
                "the code address " + std::to_string(code) +
                    " is handed out but does not start with endbr64");
    }
    r.check("endbr", true, "");
}

// Whether the dynamic section asks for every binding at load (BIND_NOW).
bool bound_now(const elf_image& image, const elf::segment& dynamic) {
    bool now = false;
    for (auto d = dynamic.offset; d + sizeof(elf::dyn) <= dynamic.offset + dynamic.filesz;
         d += sizeof(elf::dyn)) {
        const auto [tag, value] = read_at<elf::dyn>(image.file, d);
        now = now || tag == elf::dt_bind_now ||
              (tag == elf::dt_flags && (value & elf::df_bind_now) != 0) ||
              (tag == elf::dt_flags_1 && (value & elf::df_1_now) != 0);
    }
    return now;
}

void audit_relro_now(const elf_image& image, report& r) {
    auto has_segment = [&](std::uint32_t type) {
        return std::any_of(image.segments.begin(), image.segments.end(),
                           [&](const elf::segment& s) { return s.type == type; });
    };
    r.check("relro_now", has_segment(elf::pt_gnu_relro), "no RELRO segment");
    bool now = false;
    for (const auto& s : image.segments) {
        if (s.type == elf::pt_gnu_stack) {
            r.check("relro_now", (s.flags & elf::pf_x) == 0, "the stack is executable");
        }
        if (s.type == elf::pt_load) {
            r.check("relro_now", (s.flags & (elf::pf_w | elf::pf_x)) != (elf::pf_w | elf::pf_x),
                    "a segment is both writable and executable");
        }
        if (s.type == elf::pt_dynamic) {
            now = now || bound_now(image, s);
        }
    }
    r.check("relro_now", has_segment(elf::pt_gnu_stack), "no GNU_STACK segment");
    r.check("relro_now", now, "not bound now (BIND_NOW)");
}

// A handed-out function with a four-byte no-op where its endbr64 was.
void take_away_an_endbr(bytes& file, const elf_image& image) {
    for (const auto code : image.handed_out_code()) {
        if (starts_with_endbr64(image, code)) {
            write_at<std::uint32_t>(file, image.offset_of(code), 0x00401F0F);
            return;
        }
    }
    throw bad_file("no endbr64 to take away");
}

}  // namespace

void audit_elf(const bytes& file, report& r) {
    const elf_image image(file);
    audit_ibt_shstk(image, r);
    audit_endbr(image, r);
    r.check("stack_guard", !image.canary_reads().empty(),
            "the code never reads the canary at %fs:0x28");
    audit_relro_now(image, r);
}

void strip_elf(bytes& file, const std::string& mark) {
    const elf_image image(file);
    if (mark == "ibt_shstk") {
        for (const auto w : image.feature_words()) {
            write_at<std::uint32_t>(
                file, w, read_at<std::uint32_t>(file, w) & ~(feature_ibt | feature_shstk));
        }
    } else if (mark == "endbr") {
        take_away_an_endbr(file, image);
    } else if (mark == "stack_guard") {
        for (const auto at : image.canary_reads()) {
            file[at + 2] = 0x8D;  // lea: an address, not the canary
        }
    } else if (mark == "relro_now") {
        for (std::size_t i = 0; i < image.segments.size(); ++i) {
            if (image.segments[i].type == elf::pt_gnu_relro) {
                write_at<std::uint32_t>(file, image.segment_offset(i), 0x6474E5FF);  // unknown type
            }
        }
    } else {
        throw bad_file("no mark " + mark + " for an ELF image");
    }
}

}  // namespace fxaudit
