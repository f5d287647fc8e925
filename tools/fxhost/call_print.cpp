#include "tools/fxhost/call_print.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "frame/services.hpp"
#include "host/calls/conversions.hpp"
#include "tools/fxhost/format.hpp"

namespace fxhost {

void show_result(const standin::result& r) {
    const fx::result_buf& b = r.buf();
    heading("result: length " + std::to_string(b.length) + ", capacity " +
            std::to_string(b.capacity) + ", reserved " + std::to_string(b.reserved));
    if (!b.data) {
        line("data", "null");
        return;
    }
    const auto bytes = r.bytes();
    if (bytes.empty()) {
        line("bytes", "none");
        return;
    }
    // A fixed-length result of a large capacity is mostly blanks: the whole
    // of it would bury the digest in megabytes of them.
    const std::size_t shown = std::min(bytes.size(), result_shown);
    constexpr std::size_t per_line = 32;
    for (std::size_t at = 0; at < shown; at += per_line) {
        const std::size_t n = std::min(per_line, shown - at);
        line(at == 0 ? "hex" : "", standin::to_hex({bytes.data() + at, n}));
    }
    if (shown < bytes.size()) {
        const std::span<const std::uint8_t> rest(bytes.data() + shown, bytes.size() - shown);
        const bool same =
            std::all_of(rest.begin(), rest.end(), [&](std::uint8_t c) { return c == rest[0]; });
        line("", "... and " + plural(rest.size(), "byte", "bytes") + " more" +
                     (same ? ", each " + standin::to_hex(rest.first(1)) : std::string()));
    }
    if (std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(shown), printable))
        line("text", quote({reinterpret_cast<const char*>(bytes.data()), shown}) +
                         (shown < bytes.size() ? " ..." : ""));
}

void print_result_only(const standin::result& r, bool raw) {
    const auto bytes = r.bytes();
    if (!raw) {
        std::printf("%s\n", standin::to_hex(bytes).c_str());
        return;
    }
#if defined(_WIN32)
    // Text mode would turn each 0A byte into 0D 0A.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void show_messages(const standin::host& h) {
    const auto messages = h.messages();
    heading("host messages: " +
            (messages.empty() ? std::string("none") : std::to_string(messages.size())));
    int k = 0;
    for (const auto& m : messages) {
        std::printf("  %d  %s\n", ++k, m.text().c_str());
        std::string raw = "format " + quote(m.format);
        if (m.has_value) raw += ", value " + std::to_string(m.value);
        std::printf("     %s\n", raw.c_str());
    }
}

// The message routine's calls are recorded as messages (shown above); they
// count here too, listed after the other services' calls.
void show_service_calls(const standin::host& h) {
    const auto calls = h.service_calls();
    const auto messages = h.messages();
    const std::size_t all = calls.size() + messages.size();
    heading("service calls: " + (all == 0 ? std::string("none") : std::to_string(all)));
    for (const auto& c : calls) {
        std::string args;
        for (int i = 0; i < c.arg_count; ++i) args += (i ? ", " : "") + std::to_string(c.args[i]);
        std::printf("  %sgroup %d slot %d (%s), hidden r10=%llu r11=%llu\n",
                    c.unexpected ? "UNEXPECTED " : "", c.group, c.slot, args.c_str(),
                    static_cast<unsigned long long>(c.hidden_group),
                    static_cast<unsigned long long>(c.hidden_slot));
    }
    int k = 0;
    for (const auto& m : messages)
        std::printf("  group %d slot %d (host message %d), hidden r10=%llu r11=%llu\n",
                    fx::services::message.group, fx::services::message.slot, ++k,
                    static_cast<unsigned long long>(m.hidden_group),
                    static_cast<unsigned long long>(m.hidden_slot));
}

void show_allocations(const std::vector<standin::allocation>& all, std::size_t from,
                      const char* when) {
    heading(std::string("host allocations ") + when + ": " +
            (all.size() == from ? std::string("none") : std::to_string(all.size() - from)));
    for (std::size_t i = from; i < all.size(); ++i)
        std::printf("  %llu bytes, flags %s%s\n", static_cast<unsigned long long>(all[i].size),
                    hex_number(all[i].flags, 4).c_str(), all[i].block ? "" : ", refused");
}

void show_grows(const standin::result& r, bool growable) {
    const auto& grows = r.grows();
    heading("grow calls: " + (!growable       ? std::string("none (no buf_ops)")
                              : grows.empty() ? std::string("none")
                                              : std::to_string(grows.size())));
    for (const auto& g : grows)
        std::printf("  size %lld, flags %s%s\n", static_cast<long long>(g.size),
                    hex_number(g.flags, 8).c_str(), r.fail_grow ? ", refused" : "");
    if (r.stray_op_calls())
        std::printf("  and %d calls of other buf_ops entries\n", r.stray_op_calls());
}

// Shown whether or not the call reached the extension: "loads 0" says it
// did not.
void show_extension(const standin::ext_counters& e) {
    // The name is plain ASCII in UTF-16.
    std::string name;
    for (char16_t c : std::u16string_view(fx::extension_name)) name += static_cast<char>(c);
    heading("digest extension " + name);
    line("loads", std::to_string(e.loads) + " (refused " + std::to_string(e.refused_loads) +
                      ", with wrong arguments " + std::to_string(e.bad_loads) + ")");
    line("releases", std::to_string(e.releases));
    line("objects created", std::to_string(e.creates));
    line("objects destroyed", std::to_string(e.destroys));
    line("updates",
         std::to_string(e.updates) + " (last count " + std::to_string(e.last_update_count) + ")");
    line("finals", std::to_string(e.finals));
    line("wrong calls", std::to_string(e.bad_calls));
    line("balanced", e.balanced() ? "yes" : "NO");
}

}  // namespace fxhost
