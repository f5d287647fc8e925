/*
 * Carries the check's results over two separate paths. Text lines go through say, to stdout or
 * into a kept list, and report builds such a line from a finished group while adding its counts to
 * the tally. Binary frames go through send_bytes to the observation channel, which must be set
 * first or the send returns false.
 */
#include "tools/fxhost/check/report.hpp"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "blackbox/wire.hpp"
#include "tools/fxhost/check/json.hpp"
#include "tools/fxhost/format.hpp"

namespace fxhost {

namespace {

// Negative means no channel is set, and send_bytes then refuses at once.
std::intptr_t channel = -1;
// Borrowed, not owned: the vector must outlive every say that uses it. Null sends lines to stdout.
std::vector<std::string>* kept_lines = nullptr;

// A frame of one number, laid out by hand: no allocation, for a signal
// handler.
void send_number(blackbox::wire::frame_kind kind, std::uint64_t v) noexcept {
    // The leading 8 matches the eight bytes that follow the header. The number goes lowest byte
    // first, so 258 is sent as 2, 1 and six zeros.
    std::uint8_t f[blackbox::wire::header_size + 8] = {8, 0, 0, 0, static_cast<std::uint8_t>(kind)};
    for (int i = 0; i < 8; ++i)
        f[blackbox::wire::header_size + i] = static_cast<std::uint8_t>(v >> (8 * i));
    send_bytes(f, sizeof f);
}

}  // namespace

void set_report_lines(std::vector<std::string>* kept) { kept_lines = kept; }

void say(const std::string& line) {
    if (kept_lines) {
        kept_lines->push_back(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line, so that a later crash cannot lose a line still in the buffer.
    std::fflush(stdout);
}

void set_observation_channel(std::intptr_t native_handle) { channel = native_handle; }
std::intptr_t observation_channel() { return channel; }

// Returns true only once all n bytes are written; after a failure, part of them may already have
// gone out.
bool send_bytes(const std::uint8_t* p, std::size_t n) noexcept {
    if (channel < 0) return false;
#if defined(_WIN32)
    while (n > 0) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so a larger n is split rather than cut short by the
        // cast.
        const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        if (!WriteFile(reinterpret_cast<HANDLE>(channel), p, chunk, &written, nullptr) ||
            written == 0)
            return false;
        p += written;
        n -= written;
    }
#else
    while (n > 0) {
        const ssize_t w = write(static_cast<int>(channel), p, n);
        // Interrupted before any byte was written: p and n still hold, so the same write is tried
        // again.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
#endif
    return true;
}

// A negative number is sent as 0, since the cast alone would turn -1 into the largest 64-bit
// value.
void report_breach(long number) noexcept {
    send_number(blackbox::wire::frame_kind::breach,
                number < 0 ? 0 : static_cast<std::uint64_t>(number));
}

void report_past_cap(std::uint64_t cap_bytes) noexcept {
    send_number(blackbox::wire::frame_kind::past_cap, cap_bytes);
}

void report(const group_checks& g, tally& t) {
    const auto& failures = g.failures();
    t.passed += g.passed();
    t.failed += static_cast<int>(failures.size());
    const int total = g.passed() + static_cast<int>(failures.size());
    if (json_groups()) {
        // Every failure, for the document.
        std::string line = std::string(json_group_prefix) +
                           "{\"title\": " + json_string(g.title()) +
                           ", \"passed\": " + std::to_string(g.passed()) +
                           ", \"failed\": " + std::to_string(failures.size()) + ", \"failures\": [";
        for (std::size_t i = 0; i < failures.size(); ++i)
            line += (i ? ", " : "") + json_string(failures[i]);
        say(line + "]}");
        return;
    }
    if (g.ok()) {
        say("  ok    " + g.title() + " (" + plural(total, "check", "checks") + ")");
        return;
    }
    // The first few failures say enough to start looking.
    constexpr std::size_t shown = 3;
    // With 5 failures among 12 checks the line reads "(5 of 12 failed)", then three failures and
    // "; and 2 more".
    std::string what;
    for (std::size_t i = 0; i < failures.size() && i < shown; ++i)
        what += (i ? "; " : "") + failures[i];
    if (failures.size() > shown)
        what += "; and " + std::to_string(failures.size() - shown) + " more";
    say("  FAIL  " + g.title() + " (" + std::to_string(failures.size()) + " of " +
        std::to_string(total) + " failed): " + what);
}

}  // namespace fxhost
