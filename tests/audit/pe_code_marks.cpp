// The marks of a PE32+ image's code: CET_COMPAT, and a stack guard that the
// code reads.
#include <set>
#include <vector>

#include "tests/audit/pe_marks.hpp"

namespace fxaudit {

namespace {

constexpr std::uint32_t debug_type_ex_dllcharacteristics = 20;
constexpr std::uint32_t ex_dll_cet_compat = 0x1;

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
        if (image.stored_rva(slot) == guard) {
            holders.insert(slot);
        }
    }
    for (const auto& s : image.sections) {
        if ((s.characteristics & pe::scn_mem_execute) == 0) {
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

}  // namespace

void audit_code_marks(const pe_image& image, report& r) {
    bool cet = false;
    for (const auto& e : debug_entries(image)) {
        if (e.type == debug_type_ex_dllcharacteristics && e.data_size >= 4) {
            cet = (read_at<std::uint32_t>(image.file, e.data_offset) & ex_dll_cet_compat) != 0;
        }
    }
    if (cet) r.claimed.insert("cet_compat");
    r.check("cet_compat", cet, "no extended DLL characteristics entry with CET_COMPAT");

    r.check("stack_guard", !guard_reads(image).empty(),
            "the code never reads a stack guard (__stack_chk_guard)");
}

bool take_away_code_mark(bytes& file, const pe_image& image, const std::string& mark) {
    if (mark == "cet_compat") {
        for (const auto& e : debug_entries(image)) {
            if (e.type == debug_type_ex_dllcharacteristics) {
                write_at<std::uint32_t>(file, e.data_offset, 0);
            }
        }
    } else if (mark == "stack_guard") {
        for (const auto at : guard_reads(image)) {
            file[at + 1] = 0x8D;  // lea: the address, not the guard
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace fxaudit
