// The Control Flow Guard marks of a PE32+ image: GUARD_CF, a load
// configuration with the guard routines, and a guard function table that
// holds every code address the image hands out and nothing else.
#include <optional>
#include <set>

#include "binfmt/pe.hpp"
#include "tests/audit/pe_marks.hpp"

namespace fxaudit {

namespace {

struct guard_table {
    std::uint64_t entries_offset = 0;  // file offset of the table
    std::uint64_t count = 0;
    std::uint64_t stride = 4;
    std::uint64_t count_offset = 0;  // file offset of the count in the load configuration
};

// The file offset of the load configuration, where it is at least that long.
std::optional<std::uint64_t> load_config(const pe_image& image, std::uint64_t at_least) {
    if (image.directory_rva(pe::dir_load_config) == 0) {
        return std::nullopt;
    }
    const auto config = image.offset_of(image.directory_rva(pe::dir_load_config));
    if (read_at<std::uint32_t>(image.file, config) < at_least) {
        return std::nullopt;
    }
    return config;
}

std::optional<guard_table> find_guard_table(const pe_image& image) {
    const auto config = load_config(image, lc_code_integrity);
    if (!config) {
        return std::nullopt;
    }
    const auto table_va = read_at<std::uint64_t>(image.file, *config + lc_function_table);
    const auto flags = read_at<std::uint32_t>(image.file, *config + lc_guard_flags);
    const auto table = image.rva_of_va(table_va);
    guard_table t;
    t.count = read_at<std::uint64_t>(image.file, *config + lc_function_count);
    t.count_offset = *config + lc_function_count;
    t.stride = binfmt::pe::guard_table_stride(flags);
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

// The load configuration's two guard routine pointers: where they are and
// the default routines they hold in the file (RVAs).
struct guard_defaults {
    std::set<std::uint64_t> slots;
    std::set<std::uint64_t> routines;
};

guard_defaults find_guard_defaults(const pe_image& image) {
    guard_defaults d;
    const auto config = load_config(image, lc_function_table);
    if (!config) {
        return d;
    }
    for (const auto field : {lc_check_pointer, lc_dispatch_pointer}) {
        const auto slot = image.rva_of_va(read_at<std::uint64_t>(image.file, *config + field));
        if (!slot) {
            continue;
        }
        d.slots.insert(*slot);
        if (const auto routine = image.stored_rva(*slot)) {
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
        if ((s.characteristics & pe::scn_mem_execute) != 0) {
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
        const auto target = image.stored_rva(slot);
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

// load_config: both guard routine pointers and the flags "instrumented" and
// "function table present". Either flag claims the guard (--carried).
void audit_load_config(const pe_image& image, report& r) {
    bool config_ok = false;
    if (const auto config = load_config(image, lc_code_integrity)) {
        const auto flags = read_at<std::uint32_t>(image.file, *config + lc_guard_flags);
        if (flags & (pe::guard_cf_instrumented | pe::guard_cf_function_table_present)) {
            r.claimed.insert({"guard_cf", "load_config", "guard_table"});
        }
        const auto check =
            image.rva_of_va(read_at<std::uint64_t>(image.file, *config + lc_check_pointer));
        const auto dispatch =
            image.rva_of_va(read_at<std::uint64_t>(image.file, *config + lc_dispatch_pointer));
        config_ok = check && dispatch && (flags & pe::guard_cf_instrumented) != 0 &&
                    (flags & pe::guard_cf_function_table_present) != 0;
    }
    r.check(
        "load_config", config_ok,
        "no load configuration with the guard routines and the flags instrumented, function table");
}

// guard_table: every code address the image hands out is in the table;
// guard_exact, where there is a table: nothing else is, and neither default
// guard routine (the dispatch routine jumps wherever rax says).
void audit_guard_table(const pe_image& image, report& r) {
    const auto table = find_guard_table(image);
    if (!table || table->count == 0) {
        r.check("guard_table", false, "no guard function table");
        return;
    }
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

// The first code address the image hands out, taken off the table.
void take_off_the_table(bytes& file, const pe_image& image) {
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
}

// The last entry becomes the default dispatch routine (the highest address
// in the libraries' code, so the table stays sorted).
void put_a_default_routine_in_the_table(bytes& file, const pe_image& image) {
    const auto table = find_guard_table(image);
    const auto defaults = find_guard_defaults(image);
    if (!table || table->count == 0 || defaults.routines.empty()) {
        throw bad_file("no guard function table or default guard routine");
    }
    write_at<std::uint32_t>(file, table->entries_offset + (table->count - 1) * table->stride,
                            static_cast<std::uint32_t>(*defaults.routines.rbegin()));
}

}  // namespace

void audit_guard_marks(const pe_image& image, report& r) {
    const auto dll = image.dll_characteristics();
    r.check("guard_cf", (dll & pe::dll_guard_cf) != 0, "GUARD_CF is not set in DllCharacteristics");
    if (dll & pe::dll_guard_cf) r.claimed.insert({"guard_cf", "load_config", "guard_table"});
    audit_load_config(image, r);
    audit_guard_table(image, r);
}

bool take_away_guard_mark(bytes& file, const pe_image& image, const std::string& mark) {
    if (mark == "guard_cf") {
        write_at<std::uint16_t>(
            file, image.dll_characteristics_offset(),
            static_cast<std::uint16_t>(image.dll_characteristics() & ~pe::dll_guard_cf));
    } else if (mark == "load_config") {
        write_at<std::uint64_t>(file, image.directory_offset(pe::dir_load_config), 0);
    } else if (mark == "guard_table") {
        take_off_the_table(file, image);
    } else if (mark == "guard_exact") {
        put_a_default_routine_in_the_table(file, image);
    } else {
        return false;
    }
    return true;
}

}  // namespace fxaudit
