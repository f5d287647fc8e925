// A PE32+ image's audit: its groups of marks in the order they are shown.
#include "tests/audit/pe_marks.hpp"

#include <optional>

namespace fxaudit {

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
    r.claimed.insert({"aslr_nx", "relocated", "unwind", "checksum"});
    audit_guard_marks(image, r);
    audit_code_marks(image, r);
    audit_layout_marks(image, r);
}

void strip_pe(bytes& file, const std::string& mark) {
    {
        const pe_image image(file);
        if (!take_away_guard_mark(file, image, mark) && !take_away_code_mark(file, image, mark) &&
            !take_away_layout_mark(file, image, mark)) {
            throw bad_file("no mark " + mark + " for a PE image");
        }
    }
    if (mark != "checksum") {
        // The copy lacks that mark alone: its checksum stays right.
        const pe_image image(file);
        write_at<std::uint32_t>(file, image.checksum_offset(),
                                pe_checksum(file, image.checksum_offset()));
    }
}

}  // namespace fxaudit
