/*
 * Turns raw record values into readable text and prints it in aligned columns. Most functions only
 * build and return a string, while heading, line and sub_line write to stdout. Fixed-width fields
 * are scanned no further than their width, because they may lack a terminator.
 */
#include "tools/fxhost/format.hpp"

#include <cstdio>
#include <cstring>

namespace fxhost {

std::string address(const void* p) {
    return p ? hex_number(reinterpret_cast<std::uintptr_t>(p)) : std::string("null");
}

std::string byte_list(const std::uint8_t* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? " " : "") + standin::to_hex({p + i, 1});
    return out;
}

// An empty range counts as zero, so a name that fills its field has no bad padding.
bool all_zero(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

// Eight bytes holding abc and five zeros show as the quoted text + 5 zero bytes. If anything else
// follows the text, the rest is listed from its first zero byte on.
std::string fixed_field(const char* field, std::size_t width) {
    const std::size_t n = strnlen(field, width);
    std::string out = quote({field, n});
    if (n == width) return out + " (no terminator)";
    const auto* rest = reinterpret_cast<const std::uint8_t*>(field) + n;
    if (all_zero(rest, width - n))
        return out + " + " + std::to_string(width - n) + " zero byte" + (width - n == 1 ? "" : "s");
    return out + " + bytes " + byte_list(rest, width - n);
}

// Unlike fixed_field this has no bound: p must be null or point to terminated text.
std::string text_at(const char* p) {
    if (!p) return "null";
    const std::size_t n = std::strlen(p);
    return quote(p) + " (" + std::to_string(n) + ")";
}

std::string utc_date(std::uint64_t seconds) {
    // Computed here rather than by the C library, so that every platform
    // shows the same text.
    static constexpr const char* weekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    // Day 0, 1 January 1970, was a Thursday, which is why the weekday table starts there.
    const std::int64_t days = static_cast<std::int64_t>(seconds / 86400);
    const std::int64_t rem = static_cast<std::int64_t>(seconds % 86400);
    // Days to civil date (proleptic Gregorian calendar).
    const std::int64_t z = days + 719468;
    // z counts days from 1 March of year 0, so a leap day ends its year. An era is 400 years, or
    // 146097 days.
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. For seconds = 86400, doe is 135081, yoe 369
    // and doy 307.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them span 153 days. Day 307 gives mp 10 and day 2.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // January and February belong to the next civil year, hence the added 1 below: mp 10 becomes
    // month 1, year 1970.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC",
                  weekdays[days % 7], static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(rem / 3600),
                  static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
    return buf;
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void heading(const std::string& title) { std::printf("\n%s\n", title.c_str()); }

void line(const char* label, const std::string& value) {
    std::printf("  %-22s %s\n", label, value.c_str());
}

// The deeper indent and narrower label put the value in the same column as in line.
void sub_line(const char* label, const std::string& value) {
    std::printf("     %-19s %s\n", label, value.c_str());
}

std::string arg_type_name(std::uint32_t code) {
    switch (code) {
        case fx::arg_type_character:
            return "character";
        case fx::arg_type_numeric:
            return "numeric";
        default:
            return "type " + std::to_string(code);
    }
}

std::string entry_name(const fx::func_entry& e) { return {e.name, strnlen(e.name, sizeof e.name)}; }

}  // namespace fxhost
