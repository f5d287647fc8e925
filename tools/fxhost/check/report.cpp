#include "tools/fxhost/check/report.hpp"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tools/fxhost/check/json.hpp"
#include "tools/fxhost/format.hpp"

namespace fxtool {

namespace {

std::intptr_t channel = -1;
int groups_reported = 0;

// One whole line at once, so that a crash just after loses nothing and a
// line is never cut; nothing here allocates or locks, so that a signal
// handler may call it too.
void send(const char* line, std::size_t n) noexcept {
    if (channel < 0) return;
#if defined(_WIN32)
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(channel), line, static_cast<DWORD>(n), &written, nullptr);
#else
    while (n > 0) {
        const ssize_t w = write(static_cast<int>(channel), line, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        line += w;
        n -= static_cast<std::size_t>(w);
    }
#endif
}

}  // namespace

void set_report_channel(std::intptr_t native_handle) { channel = native_handle; }
std::intptr_t report_channel() { return channel; }

void report_done(const tally& t) {
    std::fflush(stdout);
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%.*s %d %d %d %d %d\n",
                                static_cast<int>(report_done_word.size()), report_done_word.data(),
                                groups_reported, t.passed, t.failed, t.unloadable ? 1 : 0,
                                t.md5_engines ? 1 : 0);
    send(line, static_cast<std::size_t>(n));
}

void report_breach(long number) noexcept {
    // "breach N\n", by hand: snprintf is not async-signal-safe.
    char line[40] = "breach ";
    std::size_t n = 7;
    char digits[24];
    std::size_t d = 0;
    unsigned long v = number < 0 ? 0 : static_cast<unsigned long>(number);
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && d < sizeof digits);
    while (d > 0) line[n++] = digits[--d];
    line[n++] = '\n';
    send(line, n);
}

void report_past_cap(std::uint64_t cap_bytes) noexcept {
    char line[64];
    const int n = std::snprintf(
        line, sizeof line, "%.*s %llu\n", static_cast<int>(report_past_cap_word.size()),
        report_past_cap_word.data(), static_cast<unsigned long long>(cap_bytes >> 20));
    send(line, static_cast<std::size_t>(n));
}

void report(const group_checks& g, tally& t) {
    report_line(g, t);
    std::fflush(stdout);
    char line[96];
    const int n =
        std::snprintf(line, sizeof line, "%.*s %d %d %d\n",
                      static_cast<int>(report_group_word.size()), report_group_word.data(),
                      ++groups_reported, g.passed(), static_cast<int>(g.failures().size()));
    send(line, static_cast<std::size_t>(n));
}

void report_line(const group_checks& g, tally& t) {
    const auto& failures = g.failures();
    t.passed += g.passed();
    t.failed += static_cast<int>(failures.size());
    const int total = g.passed() + static_cast<int>(failures.size());
    if (json_groups()) {
        // Every failure, for the document the parent writes.
        std::string line = std::string(json_group_prefix) +
                           "{\"title\": " + json_string(g.title()) +
                           ", \"passed\": " + std::to_string(g.passed()) +
                           ", \"failed\": " + std::to_string(failures.size()) + ", \"failures\": [";
        for (std::size_t i = 0; i < failures.size(); ++i)
            line += (i ? ", " : "") + json_string(failures[i]);
        std::printf("%s]}\n", line.c_str());
        return;
    }
    if (g.ok()) {
        std::printf("  ok    %s (%s)\n", g.title().c_str(),
                    plural(total, "check", "checks").c_str());
        return;
    }
    // The first few failures say enough to start looking.
    constexpr std::size_t shown = 3;
    std::string what;
    for (std::size_t i = 0; i < failures.size() && i < shown; ++i)
        what += (i ? "; " : "") + failures[i];
    if (failures.size() > shown)
        what += "; and " + std::to_string(failures.size() - shown) + " more";
    std::printf("  FAIL  %s (%zu of %d failed): %s\n", g.title().c_str(), failures.size(), total,
                what.c_str());
}

}  // namespace fxtool
