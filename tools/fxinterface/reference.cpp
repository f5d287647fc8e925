#include "tools/fxinterface/reference.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "frame/codes.hpp"
#include "frame/identity.hpp"
#include "frame/records.hpp"
#include "frame/services.hpp"
#include "host/calls/catalogue.hpp"
#include "host/calls/conversions.hpp"
#include "host/context/host.hpp"
#include "tools/fxinterface/output.hpp"
#include "tools/fxinterface/type_names.hpp"

namespace fxinterface {

using namespace fx;
using standin::hex_number;

namespace {

struct routine {
    std::string form;
    const char* provided_by;
    const char* reached;
};

}  // namespace

void routines() {
    out("## Routines\n\n");
    out("Every routine follows the platform's C calling convention (Windows x64 for the DLLs, "
        "System V AMD64 for the shared objects). A status is a `uint32_t`, 0 for success.\n\n");
    out("| C form | provided by | reached through |\n|---|---|---|\n");
    const routine all[] = {
        {signature<mcn_main_fn>::text("mcn_main"), "the library", "export 1"},
        {signature<zqvercn1_fn>::text("zqvercn1"), "the library", "export 2; returns 0"},
        {signature<module_dispatch_fn>::text("module_dispatch"), "the library",
         "`module_desc.dispatch`"},
        {signature<func_impl>::text("func_impl"), "the library",
         "`impl_vector` slots 1 to `count`"},
        {signature<matherr_fn>::text("handler"),
         "the library (single, extended precision); "
         "the host (double)",
         "`module_desc` math-error vector"},
        {signature<alloc_fn>::text("allocate"), "the host", "`host_allocator.allocate`"},
        {signature<grow_fn>::text("grow"), "the host", "`buf_ops.grow`"},
        {signature<load_fn>::text("load"), "the host", "`provider_service.load`"},
        {signature<create_fn>::text("create"), "the extension", "`digest_provider.create`"},
        {signature<destroy_fn>::text("destroy"), "the extension", "`digest_provider.destroy`"},
        {signature<release_fn>::text("release"), "the extension", "`digest_provider.release`"},
        {signature<update_fn>::text("update"), "the extension", "`digest_ops.update`"},
        {signature<final_fn>::text("final"), "the extension", "`digest_ops.final`"},
    };
    for (const routine& r : all)
        out("| " + code(r.form) + " | " + r.provided_by + " | " + r.reached + " |\n");
    out("\nA record's name stands for the record of that name below. Each library exports "
        "exactly `mcn_main` and `zqvercn1`, by name (on Windows also at ordinals 1 and 2), "
        "and imports nothing.\n\n");
}

namespace {

// What each service is passed and when, keyed by the stub's name.
struct service_use {
    const char* name;
    std::string (*arguments)();
    const char* called_by;
};

std::string two_integers(std::int64_t a, std::int64_t b) {
    return "the two integers " + std::to_string(a) + " and " + std::to_string(b);
}
constexpr service_use service_uses[] = {
    {"svc_matherr",
     [] { return std::string("whatever the math-error vector's caller passes, unchanged"); },
     "nobody in the libraries: its stub is the vector's double-precision entry (both libraries)"},
    {"svc_message",
     [] {
         return std::string(
             "a NUL-terminated format text that begins \"%1z\"; for the one \"%d\" it may hold, a "
             "signed integer passed as a 64-bit value");
     },
     "fxdigest's `SHA256`, when a digest step fails"},
    {"svc_ext_unavailable",
     [] { return two_integers(ext_unavailable_code, ext_unavailable_detail); },
     "fxdigest's `SHA256`, when the extension cannot be loaded"},
    {"svc_out_of_memory", [] { return two_integers(out_of_memory_code, out_of_memory_detail); },
     "both libraries' dispatchers, when the allocator returns null"},
};

constexpr bool described(const service_id& s) {
    for (const service_use& u : service_uses)
        if (std::string_view(u.name) == s.name) return true;
    return false;
}
static_assert([] {
    for (const service_id& s : services::all)
        if (!described(s)) return false;
    return true;
}());

const service_use& use_of(const service_id& s) {
    for (const service_use& u : service_uses)
        if (std::string_view(u.name) == s.name) return u;
    std::terminate();  // ruled out by the assertion above
}

void service_row(const service_id& s, const std::string& form) {
    const service_use& u = use_of(s);
    out("| " + code(s.name) + " | " + std::to_string(s.group) + " | " + std::to_string(s.slot) +
        " | " + code(form) + " | " + u.arguments() + " | " + u.called_by + " |\n");
}

}  // namespace

void services_table() {
    out("## Services\n\n");
    out("The libraries call the host only through these services. A call reads `host_context." +
        std::string("services") +
        "`, takes the table at index *group* and the routine at "
        "index *slot*, afresh at every call, sets byte *group* of `group_used` to 1 first, and "
        "passes every argument unchanged; the group number travels in `r10` and the slot in "
        "`r11` (a host may ignore them). The directory and the flags have at least " +
        std::to_string(service_groups) + " entries; group 1's table at least " +
        std::to_string(group1_slots) + ", group 39's at least " + std::to_string(group39_slots) +
        ".\n\n");
    out("| stub | group | slot | C form | arguments | called by |\n|---|---|---|---|---|---|\n");
#define FX_SERVICE(id, group, slot, type) \
    service_row(services::id, signature<type>::text(services::id.name));
#include "frame/services.inc"
#undef FX_SERVICE
    out("\n");
}

namespace {

struct named_code {
    const char* name;
    std::uint64_t value;
    int digits;
    const char* meaning;
};

}  // namespace

void codes() {
    out("## Codes\n\n| name | value | meaning |\n|---|---|---|\n");
    const named_code all[] = {
        {"status_ok", status_ok, 8, "success"},
        {"status_digest_failed", status_digest_failed, 8,
         "`SHA256`: the extension could not be loaded, refused the object or failed"},
        {"status_invalid_input", status_invalid_input, 8,
         "`SHA256HEX`, `SHA256HMACHEX`: bad hexadecimal input or any failure of the extension"},
        {"status_grow_failed", status_grow_failed, 8,
         "`SHA256HEX`, `SHA256HMACHEX`: the result could not be grown"},
        {"alloc_flags", alloc_flags, 4, "passed to the allocator for every dispatcher record"},
        {"grow_flags", grow_flags, 8, "passed to `grow`"},
        {"request_catalog", static_cast<std::uint64_t>(request_catalog), 0,
         "`module_dispatch` request for the `catalog_record`"},
        {"request_impl_vector", static_cast<std::uint64_t>(request_impl_vector), 0,
         "`module_dispatch` request for the `impl_vector`; any other request gives null"},
        {"arg_type_numeric", arg_type_numeric, 0, "a numeric argument (a double)"},
        {"arg_type_character", arg_type_character, 0, "a character argument (a `char_arg`)"},
        {"image_magic", image_magic, 8, "`image_info.magic`"},
        {"desc_interface_level", desc_interface_level, 0, "`module_desc.interface_level`"},
        {"desc_interface_code", desc_interface_code, 4, "`module_desc.interface_code`"},
        {"digest_kind_sha256", static_cast<std::uint64_t>(digest_kind_sha256), 0,
         "the kind passed to `create` and `destroy`"},
        {"sha256_size", sha256_size, 0, "the digest's length, which `final` must report"},
    };
    for (const named_code& c : all)
        out("| " + code(c.name) + " | " +
            (c.digits ? hex_number(c.value, c.digits) : std::to_string(c.value)) + " | " +
            c.meaning + " |\n");
    out("\n");
}

void fixed_values() {
    namespace id = fx::identity;
    out("## Fixed values of the identification data\n\n");
    out("The same in both libraries; the host gives them their meaning.\n\n");
    out("| field | value |\n|---|---|\n");
    out("| `image_info.marker` | \"" + std::string(image_marker) + "\" |\n");
    out("| `image_info.magic` | " + hex_number(image_magic, 8) + " (bytes ED EB BD B0) |\n");
    out("| `image_info.layout_version` | " + std::to_string(id::image_layout_version) + " |\n");
    out("| `image_info.release_short` | \"" + std::string(id::release_short) + "\" |\n");
    out("| `image_info.release_id` | \"" + std::string(id::release_id) + "\" |\n");
    out("| `image_info.notice` | \"" + std::string(id::notice) + "\" |\n");
    out("| `image_info.sequence` | \"" + std::string(fx::rules::sequence_text) + "\" |\n");
    out("| `version_data.release_long` | \"" + std::string(id::release_long) + "\" |\n");
    out("| `version_data.branches` | \"" + std::string(id::branches) + "\" |\n");
    out("| `module_desc.entry_mask` | " + hex_number(id::desc_entry_mask, 4) + " |\n");
    out("| `module_desc.work_area_size`, `work_area_limit` | " +
        std::to_string(id::desc_work_area) + " |\n");
    out("| `module_desc.interface_level` | " + std::to_string(desc_interface_level) + " |\n");
    out("| `module_desc.interface_code` | " + hex_number(desc_interface_code, 4) + " (" +
        std::to_string(desc_interface_code) + ") |\n");
    out("| `module_desc.option_bits` | " + std::to_string(id::desc_option_bits) + " |\n");
    out("| `module_desc.matherr_count` | " + std::to_string(id::desc_matherr_count) + " |\n");
    out("\n");
}

namespace {

void catalogue(const char* library_name) {
    standin::library lib = standin::library::load(library_name);
    standin::host h;
    const standin::module_view v = standin::open_module(h, lib);
    for (int k = 1; k <= v.count(); ++k) {
        const func_entry& e = v.entry(k);
        std::string attr2;
        for (std::uint8_t b : e.attr2)
            attr2 += (attr2.empty() ? "" : " ") + hex_number(b, 2).substr(2);
        std::string types;
        for (int i = 1; i <= e.max_args; ++i) {
            const std::uint32_t t = arg_type_of(e.arg_types, i);
            types += std::string(i > 1 ? ", " : "") + (t == arg_type_character ? "character"
                                                       : t == arg_type_numeric
                                                           ? "numeric"
                                                           : "type " + std::to_string(t));
        }
        out("| " + code(library_name) + " | " + std::to_string(k) + " | \"" + std::string(e.name) +
            "\" | " + std::to_string(e.min_args) + " | " + std::to_string(e.max_args) + " | " +
            hex_number(e.attr1, 2) + " | " + attr2 + " | " + hex_number(e.arg_types, 2) + " | " +
            types + " |\n");
    }
}

}  // namespace

void catalogues() {
    out("## Catalogues\n\n");
    out("As `module_dispatch` hands them over (read from the built libraries). *k* is the "
        "entry's place in the catalogue and its slot in the `impl_vector`.\n\n");
    out("| library | k | name | min_args | max_args | attr1 | attr2 | arg_types | arguments "
        "|\n|---|---|---|---|---|---|---|---|---|\n");
    catalogue("fxhsum");
    catalogue("fxdigest");
    out("\n");
}

}  // namespace fxinterface
