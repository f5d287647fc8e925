// fxhost: load a function library, show what it tells its host, and call its
// functions the way the host would.
//
//   fxhost describe fxhsum
//   fxhost call fxhsum MD5 abc
//   fxhost call fxdigest SHA256HEX 616263 1
//   fxhost call fxdigest SHA256 @message.bin --capacity 40 --fixed
//   fxhost call fxdigest SHA256 abc --fail-ext update:7
//
// Everything shown comes from the library's own records (its catalogue
// decides how many arguments a function takes and of which type), so nothing
// here knows one library from another.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "tools/speed.hpp"

namespace {

// A mistake in what the user asked for: reported, exit status 1.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A function that returns a bad status still ends in exit_ok, because run_call did its work by
// making the call. exit_failure is for a command line that does not parse or an exception that
// reaches main.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1;

// ---------------------------------------------------------------------------
// Showing values
// ---------------------------------------------------------------------------

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// digits is a least width, filled with zeros and not counting the 0x: 0x1C with 4 digits gives
// 0x001C. A wider value is not cut, and the default of 0 adds no zeros. The buffer has room for
// the 16 digits of a full 64-bit value.
std::string hex_number(std::uint64_t v, int digits = 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

std::string address(const void* p) {
    return p ? hex_number(reinterpret_cast<std::uintptr_t>(p)) : std::string("null");
}

// A text in double quotes, with anything unprintable as \xNN, so that blanks
// and odd bytes show.
std::string quote(std::string_view s) {
    std::string out = "\"";
    // Reading the bytes as unsigned keeps 0xE9 at 233. As a negative char it would be widened with
    // its sign and print as FFFFFFE9 instead of E9.
    for (unsigned char c : s) {
        // The backslash is escaped as well as the quote, so that a text holding the four
        // characters \x41 shows as \\x41 and cannot be mistaken for an escaped byte.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (printable(c)) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string byte_list(const std::uint8_t* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // Four bytes are exactly enough for the blank, two hex digits and the terminator. A longer
        // separator needs a larger buffer, or snprintf cuts off the last digit.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", p[i]);
        out += buf;
    }
    return out;
}

bool all_zero(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

// A fixed-width text field: the text up to its first zero byte, then what
// fills the rest of the field.
std::string fixed_field(const char* field, std::size_t width) {
    // strnlen stops at width, so a field with no zero byte in it is not read past its end; n then
    // equals width and there is no rest to show.
    const std::size_t n = strnlen(field, width);
    std::string out = quote({field, n});
    if (n == width) return out + " (no terminator)";
    // n is below width from here on, so rest begins at the terminating zero byte and includes it.
    // "abc" in a field of 8 has 5 zero bytes, and when the filler is not all zero the byte list
    // still begins with 00.
    const auto* rest = reinterpret_cast<const std::uint8_t*>(field) + n;
    if (all_zero(rest, width - n))
        return out + " + " + std::to_string(width - n) + " zero byte" + (width - n == 1 ? "" : "s");
    return out + " + bytes " + byte_list(rest, width - n);
}

std::string text_at(const char* p) {
    if (!p) return "null";
    // There is no bound on this search: p has to be null or point to a text that ends in a zero
    // byte. The length is shown apart from the quoted form, whose escapes make it longer than the
    // text.
    const std::size_t n = std::strlen(p);
    return quote(p) + " (" + std::to_string(n) + ")";
}

// Seconds since 1970 as a UTC date, computed here rather than by the C
// library so that every platform shows the same text.
std::string utc_date(std::uint64_t seconds) {
    // The table starts with Thursday because 1 January 1970 was one, so days % 7 is the index
    // without any shift.
    static constexpr const char* weekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    // The division comes before the cast, so even the largest 64-bit count of seconds fits the
    // signed type. Nothing here is negative, which lets plain integer division round down as the
    // steps below need.
    const std::int64_t days = static_cast<std::int64_t>(seconds / 86400);
    const std::int64_t rem = static_cast<std::int64_t>(seconds % 86400);
    // Days to civil date (proleptic Gregorian calendar).
    const std::int64_t z = days + 719468;
    // The shift by 719468 moves day 0 to 1 March of year 0, so that a leap day is the last day of
    // its year. An era is 400 years, or 146097 days, after which the calendar repeats.
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out of doe before dividing by 365. For 29 February 2000, days is 11016,
    // z 730484, era 4 and doe 146096; the sum is 146096 - 100 + 4 - 1 = 145999, so yoe is 399.
    // Without the last term it would come to 400, one year too many.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and any five in a row from March or August have 153 days. In
    // the same example doy is 365, mp is 1827 / 153 = 11, and day is 365 - 337 + 1 = 29.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // Turns March-based months into calendar ones: mp 0 to 9 become March to December, 10 and 11
    // become January and February. Those two belong to the next calendar year, hence the 1 added
    // to year: 399 + 1600 + 1 = 2000.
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

void line(const char* label, const std::string& value) {
    std::printf("  %-22s %s\n", label, value.c_str());
}

// A line under a numbered item.
void sub_line(const char* label, const std::string& value) {
    // Five blanks and 19 columns end where line's two blanks and 22 columns do, so both kinds of
    // value start in the same column. Change the widths together.
    std::printf("     %-19s %s\n", label, value.c_str());
}

void heading(const std::string& title) { std::printf("\n%s\n", title.c_str()); }

// A code that is neither of the two known types is shown by number rather than refused, so
// describe can still list a function that push_argument would refuse to call.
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

// The name need not end in a zero byte when it fills its field, so the length is bounded by the
// field's size.
std::string entry_name(const fx::func_entry& e) { return {e.name, strnlen(e.name, sizeof e.name)}; }

// ---------------------------------------------------------------------------
// describe
// ---------------------------------------------------------------------------

void show_image(const fx::image_info& im) {
    heading("image information at " + address(&im));
    line("marker", fixed_field(im.marker, sizeof im.marker));
    line("magic", hex_number(im.magic, 8));
    line("0x1C", std::to_string(im.layout_version));
    line("release_short", fixed_field(im.release_short, sizeof im.release_short));
    line("release_id", fixed_field(im.release_id, sizeof im.release_id));
    line("build_date", fixed_field(im.build_date, sizeof im.build_date));
    line("0x46 (18 bytes)",
         all_zero(im.reserved_46, sizeof im.reserved_46)
             ? "zero"
             : byte_list(reinterpret_cast<const std::uint8_t*>(im.reserved_46), sizeof im.reserved_46));
    // desc_ref is expected to hold the address of the desc field inside this same block, not the
    // address of the descriptor that desc points to. That is why it is compared with &im.desc and
    // not with im.desc.
    const bool ref_ok = im.desc_ref == &im.desc;
    line("0x58 desc_ref", address(im.desc_ref) + (ref_ok ? " (this block's desc field: ok)"
                                                         : " (NOT this block's desc field)"));
    line("notice", text_at(im.notice));
    line("sequence", fixed_field(im.sequence, sizeof im.sequence));
    line("desc", address(im.desc));
    line("0x78", im.reserved_78 ? hex_number(im.reserved_78) + " (not zero)" : "0");
}

// Tells show_version how to read one word of the record: as a pointer to a terminated text, or as
// a number of seconds since 1970.
struct version_field {
    const char* name;
    bool is_text;
};

// The index in this table is the word's number in the record, so the order must follow the
// record's layout. Words 17 to 25 have no entry here; show_version expects them to be zero and
// says so when they are not.
constexpr version_field version_fields[17] = {
    {"release identifier", true},
    {"source branches", true},
    {"(empty)", true},
    {"build time", false},
    {"label", true},
    {"revision", true},
    {"label", true},
    {"common revision", true},
    {"(empty)", true},
    {"label", true},
    {"colons", true},
    {"(empty)", true},
    {"hotfix", true},
    {"second revision", true},
    {"image description", true},
    {"build machine", true},
    {"build time text", true},
};

void show_version(const fxhost::library& lib) {
    // A record longer than the library's copy, so that a write past its
    // 208 bytes shows.
    constexpr std::size_t spare = 48;
    // The whole buffer is filled with 0xCC, the record as well as the 48 spare bytes, so a spare
    // byte that still holds 0xCC after the call counts as not written.
    std::vector<std::uint8_t> record(sizeof(fx::version_record) + spare, 0xCC);
    const std::uint64_t rc = lib.zqvercn1()(reinterpret_cast<fx::version_record*>(record.data()));
    // 26 words of 8 bytes are the 208 bytes of the record. Copying them out lets the loop go by
    // word number; a record of another size needs this count and the loop's limit changed with it.
    std::uint64_t words[26];
    std::memcpy(words, record.data(), sizeof words);

    heading("version record (zqvercn1 returned " + std::to_string(rc) + ")");
    for (int i = 0; i < 26; ++i) {
        char label[40];
        std::string value;
        if (i < 17) {
            std::snprintf(label, sizeof label, "%2d %s", i, version_fields[i].name);
            // A text word is turned back into a pointer and followed, so the library must still be
            // loaded at this point. A zero word becomes a null pointer, which text_at shows as
            // "null".
            if (version_fields[i].is_text)
                value =
                    text_at(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(words[i])));
            else
                value = std::to_string(words[i]) + " = " + utc_date(words[i]);
        } else {
            std::snprintf(label, sizeof label, "%2d", i);
            value = words[i] ? hex_number(words[i]) + " (not zero)" : "0";
        }
        line(label, value);
    }
    // The search starts right after the record and covers just the spare bytes. A write further
    // out than those 48 bytes would not be noticed here.
    const bool untouched = std::all_of(record.begin() + sizeof(fx::version_record), record.end(),
                                       [](std::uint8_t b) { return b == 0xCC; });
    line("beyond 208 bytes", untouched ? "untouched" : "WRITTEN");
}

void show_desc(const fx::module_desc& d) {
    heading("module descriptor at " + address(&d));
    line("0x00", std::to_string(d.reserved_00));
    line("0x02", hex_number(d.entry_mask, 4));
    line("0x04", std::to_string(d.work_area_size));
    line("0x08", std::to_string(d.work_area_limit));
    // The name is quoted at its full width, not up to a zero byte, so that blanks used as filler
    // can be seen.
    line("module_name", quote({d.module_name, sizeof d.module_name}) + " (8 bytes)");
    line("0x14", std::to_string(d.reserved_14));
    line("dispatch", address(reinterpret_cast<const void*>(d.dispatch)));
    line("0x20", std::to_string(d.interface_level));
    line("0x24", std::to_string(d.interface_code) + " (" + hex_number(d.interface_code) + ")");
    line("module_value",
         std::to_string(d.module_value) + " (" + hex_number(d.module_value, 8) + ")");
    line("0x2C", std::to_string(d.option_bits));
    line("math-error single", address(reinterpret_cast<const void*>(d.matherr_single)));
    line("math-error double", address(reinterpret_cast<const void*>(d.matherr_double)) +
                                  " (the host's, through service 1/2)");
    line("math-error extended", address(reinterpret_cast<const void*>(d.matherr_extended)));
    line("0x48", std::to_string(d.matherr_count));
    line("0x4C", std::to_string(d.reserved_4c));
}

std::string arg_types_text(const fx::func_entry& e) {
    // Each argument position has three bits. With max_args 2, the check after the loop shifts out
    // the low six bits, and anything left belongs to positions the function does not have. The
    // limit of 10 keeps that shift at 27 bits or fewer.
    std::string out = hex_number(e.arg_types, 3) + " (";
    for (int i = 1; i <= e.max_args; ++i) {
        if (i > 1) out += ", ";
        out += arg_type_name(fx::arg_type_of(e.arg_types, i));
    }
    if (e.max_args == 0) out += "no arguments";
    // Positions past max_args should be empty; say so if they are not.
    if (e.max_args < 10 && (e.arg_types >> (3 * e.max_args)) != 0) out += "; more bits set";
    return out + ")";
}

void show_catalog(const fxhost::module_view& v) {
    heading("catalogue: " + plural(v.count(), "function", "functions") + " (record at " +
            address(v.catalog) + ", entries at " + address(v.catalog->entries) + ")");
    // Entries count from 1, as in entry, impl and find, so the number printed here is the one
    // run_call reports as the catalogue entry.
    for (int k = 1; k <= v.count(); ++k) {
        const auto& e = v.entry(k);
        std::printf("  %d  %s\n", k, quote(entry_name(e)).c_str());
        // A name that fills its field leaves no bytes to test; all_zero returns true for a length
        // of 0, so no padding line is printed.
        const std::size_t name_len = strnlen(e.name, sizeof e.name);
        if (!all_zero(e.name + name_len, sizeof e.name - name_len))
            sub_line("name padding", "NOT zero");
        sub_line("arguments", std::to_string(e.min_args) + " to " + std::to_string(e.max_args));
        sub_line("attr1", hex_number(e.attr1, 2));
        sub_line("attr2", byte_list(e.attr2, sizeof e.attr2));
        sub_line("arg_types", arg_types_text(e));
        sub_line("implementation", address(reinterpret_cast<const void*>(v.impl(k))));
    }
}

// Loads and binds before showing anything from the records. The host is declared after the library
// and is therefore destroyed first, while the library object still exists. The path is printed
// before bind, so it is known even when binding fails.
int run_describe(const std::string& lib_name) {
    fxhost::library lib = fxhost::library::load(lib_name);
    fxhost::host h;
    std::printf("library %s\n", lib.path().c_str());
    const fx::image_info* image = h.bind(lib);
    // This test has to stand before show_image, which takes the block by reference. A missing
    // descriptor is milder: its section is left out and the rest is still shown.
    if (!image) throw fxhost::load_error("mcn_main of '" + lib_name + "' returned null");
    show_image(*image);
    show_version(lib);
    if (image->desc) show_desc(*image->desc);
    show_catalog(fxhost::open_module(h, lib));
    return exit_ok;
}

// ---------------------------------------------------------------------------
// call
// ---------------------------------------------------------------------------

struct call_options {
    std::string lib;
    std::string func;
    std::vector<std::string> args;
    // Also the length on entry when fixed is set. The command line admits 0 to 0x7FFFFFFF; code
    // that fills these options in another way has to keep to that range itself.
    std::int64_t capacity = 1024;
    bool fixed = false;
    bool no_grow = false;
    bool fail_grow = false;
    bool fail_alloc = false;
    // Kept as typed, STEP or STEP:STATUS, and taken apart by apply_fail_ext; a mistake in it is
    // thus reported from run_call, not by the command-line parser.
    std::string fail_ext;
    std::uint64_t final_length = 0;
};

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw usage_error("cannot read file '" + path + "': " + std::strerror(errno));
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function. The stream is opened in binary mode so that line ends reach the function
    // unchanged.
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    if (in.bad()) throw usage_error("cannot read file '" + path + "': read error");
    return data;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    // substr shortens the count to what is there, so a text shorter than the prefix compares
    // unequal instead of being read past its end.
    return s.substr(0, prefix.size()) == prefix;
}

// A character argument: text as given, @file for a file's bytes, hex:... for
// bytes in hexadecimal, text:... for a text that would otherwise look like
// one of the others.
std::vector<std::uint8_t> character_value(const std::string& a, int i) {
    // The prefixes are tried in this order and one at most is taken off: text:@a gives the two
    // characters @a, and text:hex:41 gives the seven characters hex:41. An empty argument is an
    // empty text.
    if (starts_with(a, "@")) return read_file(a.substr(1));
    if (starts_with(a, "hex:")) {
        try {
            // from_hex knows nothing of argument positions, so its error is caught and thrown
            // again with the argument's number in front.
            return fxhost::from_hex(std::string_view(a).substr(4));
        } catch (const std::invalid_argument& e) {
            throw usage_error("argument " + std::to_string(i) + ": " + e.what());
        }
    }
    std::string_view text = a;
    if (starts_with(text, "text:")) text.remove_prefix(5);
    return {text.begin(), text.end()};
}

std::string describe_bytes(const std::vector<std::uint8_t>& b) {
    std::string out = plural(b.size(), "byte", "bytes");
    // Up to 64 printable bytes are quoted; otherwise up to 32 bytes are shown in hexadecimal, and
    // anything longer by its count alone. So 40 bytes with one line end among them show as "40
    // bytes", and an empty argument as 0 bytes with empty quotes.
    if (b.size() <= 64 && std::all_of(b.begin(), b.end(), printable))
        return out + " " + quote({reinterpret_cast<const char*>(b.data()), b.size()});
    if (b.size() <= 32) return out + " " + fxhost::to_hex(b);
    return out;
}

// Pushes argument i (1-based) as the catalogue types it; returns how it was
// read, for the report.
std::string push_argument(fxhost::args& list, const std::string& a, std::uint32_t type, int i,
                          const std::string& func) {
    if (type == fx::arg_type_character) {
        const auto bytes = character_value(a, i);
        list.bytes(bytes);
        return "character, " + describe_bytes(bytes);
    }
    if (type == fx::arg_type_numeric) {
        // The words missing and null have a meaning for numeric arguments alone; a character
        // argument spelled the same way has been handled above as plain text.
        if (a == "missing") {
            list.missing();
            return "numeric, the missing value";
        }
        if (a == "null") {
            list.null_number();
            return "numeric, null pointer";
        }
        const char* begin = a.c_str();
        char* end = nullptr;
        errno = 0;
        const double x = std::strtod(begin, &end);
        // The whole argument must be consumed: for "12x" end stops at the x and the argument is
        // refused. The empty text needs its own test, since strtod then leaves end at begin, which
        // is also begin + 0.
        if (a.empty() || end != begin + a.size())
            throw usage_error("argument " + std::to_string(i) + " of " + func + " is numeric: '" +
                              a + "' is not a number (or 'missing', 'null')");
        list.number(x);
        std::ostringstream s;
        // 17 significant digits are enough to tell any two doubles apart, so the report shows the
        // value really passed: 0.1 appears as 0.10000000000000001.
        s.precision(17);
        s << "numeric, " << x;
        return s.str();
    }
    throw usage_error("the catalogue gives argument " + std::to_string(i) + " of " + func +
                      " the type code " + std::to_string(type) + ", which this host does not know");
}

void check_count(const fx::func_entry& e, std::size_t given) {
    if (given >= e.min_args && given <= e.max_args) return;
    // The wording follows the catalogue's limits, both inclusive: 1 and 1 give "1 argument", 1 and
    // 3 give "1 to 3 arguments".
    std::string takes = e.min_args == e.max_args ? plural(e.min_args, "argument", "arguments")
                                                 : std::to_string(e.min_args) + " to " +
                                                       std::to_string(e.max_args) + " arguments";
    throw usage_error(entry_name(e) + " takes " + takes + ", " + std::to_string(given) + " given");
}

std::string offered(const fxhost::module_view& v) {
    std::string out;
    for (int k = 1; k <= v.count(); ++k) out += (k > 1 ? ", " : "") + entry_name(v.entry(k));
    return out.empty() ? "nothing" : out;
}

std::uint64_t parse_unsigned(const std::string& s, const std::string& what) {
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix decide: 0x10 is 16, 10 is ten, and a leading zero means octal, so 010
    // is 8.
    const unsigned long long v = std::strtoull(begin, &end, 0);
    // strtoull accepts a minus sign and wraps the value round, so the sign is refused here. For a
    // value too large it returns the maximum and sets ERANGE, which is why errno is cleared before
    // the call.
    if (s.empty() || s[0] == '-' || end != begin + s.size() || errno == ERANGE)
        throw usage_error(what + ": '" + s + "' is not a number");
    return v;
}

// A 32-bit status, given unsigned (0x8001D802) or as a negative number (-1).
fx::status parse_status(const std::string& s) {
    const bool negative = !s.empty() && s[0] == '-';
    const std::uint64_t magnitude = parse_unsigned(negative ? s.substr(1) : s, "--fail-ext status");
    // The sign has been taken off, so the two cases have different limits: down to -0x80000000 and
    // up to 0xFFFFFFFF.
    if (negative ? magnitude > 0x80000000u : magnitude > 0xFFFFFFFFu)
        throw usage_error("--fail-ext status: '" + s + "' does not fit in 32 bits");
    // The subtraction wraps in unsigned arithmetic and the cast keeps 32 bits, so -1 becomes the
    // bit pattern 0xFFFFFFFF.
    return static_cast<fx::status>(negative ? 0u - magnitude : magnitude);
}

void apply_fail_ext(fxhost::extension& ext, const std::string& choice) {
    if (choice.empty()) return;
    // Without a colon, find gives npos and substr then takes the whole text as the step.
    // "update:7" sets both the step and status 7, "update" leaves fail_status at its present
    // value, and "update:" is refused because the status is empty.
    const auto colon = choice.find(':');
    const std::string step = choice.substr(0, colon);
    if (step == "load")
        ext.fail_at = fxhost::ext_step::load;
    else if (step == "create")
        ext.fail_at = fxhost::ext_step::create;
    else if (step == "update")
        ext.fail_at = fxhost::ext_step::update;
    else if (step == "final")
        ext.fail_at = fxhost::ext_step::final;
    else
        throw usage_error("--fail-ext: '" + step + "' is not one of load, create, update, final");
    if (colon == std::string::npos) return;
    ext.fail_status = parse_status(choice.substr(colon + 1));
}

void show_result(const fxhost::result& r) {
    const fx::result_buf& b = r.buf();
    heading("result: length " + std::to_string(b.length) + ", capacity " +
            std::to_string(b.capacity) + ", reserved " + std::to_string(b.reserved));
    // Null data and an empty result are reported differently, and the bytes are not asked for when
    // there is no data.
    if (!b.data) {
        line("data", "null");
        return;
    }
    const auto bytes = r.bytes();
    if (bytes.empty()) {
        line("bytes", "none");
        return;
    }
    constexpr std::size_t per_line = 32;
    // A result of 70 bytes takes three lines of 32, 32 and 6 bytes; the first alone carries the
    // label.
    for (std::size_t at = 0; at < bytes.size(); at += per_line) {
        const std::size_t n = std::min(per_line, bytes.size() - at);
        line(at == 0 ? "hex" : "", fxhost::to_hex({bytes.data() + at, n}));
    }
    // One unprintable byte is enough to leave the text line out, since the hexadecimal lines
    // already show the content in full.
    if (std::all_of(bytes.begin(), bytes.end(), printable))
        line("text", quote({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
}

void show_messages(const fxhost::host& h) {
    const auto messages = h.messages();
    heading("host messages: " +
            (messages.empty() ? std::string("none") : std::to_string(messages.size())));
    int k = 0;
    for (const auto& m : messages) {
        std::printf("  %d  %s\n", ++k, m.text().c_str());
        // The format and value are shown beside the finished text, so that what the library passed
        // can be told from how the host put it together.
        std::string raw = "format " + quote(m.format);
        if (m.has_value) raw += ", value " + std::to_string(m.value);
        std::printf("     %s\n", raw.c_str());
    }
}

void show_service_calls(const fxhost::host& h) {
    const auto calls = h.service_calls();
    heading("service calls: " +
            (calls.empty() ? std::string("none") : std::to_string(calls.size())));
    for (const auto& c : calls) {
        std::string args;
        for (int i = 0; i < c.arg_count; ++i) args += (i ? ", " : "") + std::to_string(c.args[i]);
        std::printf("  %sgroup %d slot %d (%s), hidden r10=%llu r11=%llu\n",
                    c.unexpected ? "UNEXPECTED " : "", c.group, c.slot, args.c_str(),
                    static_cast<unsigned long long>(c.hidden_group),
                    static_cast<unsigned long long>(c.hidden_slot));
    }
}

void show_allocations(const std::vector<fxhost::allocation>& all, std::size_t from,
                      const char* when) {
    heading(std::string("host allocations ") + when + ": " +
            (all.size() == from ? std::string("none") : std::to_string(all.size() - from)));
    // from is the number of allocations to skip. run_call passes the count taken after opening, so
    // the list holds just those of the call itself; an entry without a block is one the host
    // refused.
    for (std::size_t i = from; i < all.size(); ++i)
        std::printf("  %llu bytes, flags %s%s\n", static_cast<unsigned long long>(all[i].size),
                    hex_number(all[i].flags, 4).c_str(), all[i].block ? "" : ", refused");
}

void show_grows(const fxhost::result& r, bool growable) {
    const auto& grows = r.grows();
    heading("grow calls: " + (!growable       ? std::string("none (no buf_ops)")
                              : grows.empty() ? std::string("none")
                                              : std::to_string(grows.size())));
    // The refusal is a setting of the whole result, made before the call, so it applies to all the
    // listed grow calls alike.
    for (const auto& g : grows)
        std::printf("  size %lld, flags %s%s\n", static_cast<long long>(g.size),
                    hex_number(g.flags, 8).c_str(), r.fail_grow ? ", refused" : "");
    if (r.stray_op_calls())
        std::printf("  and %d calls of other buf_ops entries\n", r.stray_op_calls());
}

void show_extension(const fxhost::extension& e) {
    // A function that does not use the extension leaves these counters at zero, and the section is
    // then omitted altogether.
    const bool used = e.loads || e.refused_loads || e.bad_loads || e.releases || e.creates ||
                      e.destroys || e.bad_calls;
    if (!used) return;
    heading("digest extension zqsecure");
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

int run_call(const call_options& o) {
    fxhost::library lib = fxhost::library::load(o.lib);
    fxhost::host h;
    // The chosen failures must be in place before open_module, because opening already asks the
    // host for memory and may fail there.
    h.fail_allocations = o.fail_alloc;
    apply_fail_ext(h.ext, o.fail_ext);
    h.ext.final_length_override = o.final_length;

    fxhost::module_view v;
    try {
        v = fxhost::open_module(h, lib);
    } catch (const fxhost::load_error&) {
        // Show what the library did before it gave up (a refused allocation
        // and its report to the host), then fail.
        show_allocations(h.allocations(), 0, "while opening");
        show_service_calls(h);
        throw;
    }
    // Counted after opening and before the call, to mark where the call's own allocations begin in
    // the host's list.
    const std::size_t opened = h.allocations().size();

    const int k = v.find(o.func);
    // Entries count from 1, which leaves 0 free to mean that the name was not found.
    if (k == 0)
        throw usage_error("library " + o.lib + " has no function '" + o.func +
                          "'; it offers: " + offered(v));
    const fx::func_entry& e = v.entry(k);
    // Must come before the loop below: it ensures that no position past max_args is looked up in
    // arg_types.
    check_count(e, o.args.size());

    fxhost::args list;
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < o.args.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        // The descriptions are collected and printed after the loop, so a bad argument ends the
        // command before any part of the report appears.
        shown.push_back(push_argument(list, o.args[i], fx::arg_type_of(e.arg_types, n), n, o.func));
    }

    const bool growable = !o.no_grow;
    // The second value is the length on entry: the full capacity for a fixed-length result, 0
    // otherwise.
    fxhost::result r(o.capacity, o.fixed ? o.capacity : 0, growable);
    r.fail_grow = o.fail_grow;

    std::printf("library %s\n", lib.path().c_str());
    std::printf("function %s (catalogue entry %d of %d)\n", o.func.c_str(), k, v.count());
    for (std::size_t i = 0; i < shown.size(); ++i)
        std::printf("  argument %zu: %s\n", i + 1, shown[i].c_str());
    std::printf("result buffer: capacity %lld, %s, %s\n", static_cast<long long>(o.capacity),
                o.fixed ? "fixed length" : "length 0 on entry",
                !growable     ? "cannot grow"
                : o.fail_grow ? "growth refused"
                              : "growable");

    h.clear_group_used();
    // The catalogue number selects the implementation, which gets the argument list and the result
    // buffer. The sections below read what the call left in r and h, so both must outlive it.
    const fx::status s = v.impl(k)(list.get(), r.get());

    std::printf("\nstatus %s (%s)\n", hex_number(s, 8).c_str(), fxhost::status_name(s).c_str());
    show_result(r);
    show_messages(h);
    show_service_calls(h);
    show_allocations(h.allocations(), opened, "during the call");
    show_grows(r, growable);
    show_extension(h.ext);
    return exit_ok;
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

constexpr const char* footer = R"(
LIB is a module name (looked up next to this program, e.g. fxhsum) or a path
to a library file.

Exit status: 0 when the command did its work (for call: the function was
called, whatever status it returned; the status is printed); 1 for a usage
error, a library that cannot be loaded or bound, an unknown function, a wrong
number of arguments, or an unreadable argument file.)";

// This text describes what character_value and push_argument accept; a change to a prefix or a
// special word there has to be made here too.
constexpr const char* call_footer = R"(
Arguments are typed by the function's catalogue entry:
  character  text as given; @FILE reads the file's bytes; hex:0A1B gives the
             bytes 0A 1B; text:... passes the rest literally (for a text that
             begins with @ or hex:)
  numeric    a number (e.g. 1, 0.5, -3e2), 'missing' for the host's missing
             value, or 'null' for a null pointer
Put -- before arguments that begin with '-'.)";

}  // namespace

// Builds the command line, parses it into local variables and runs the chosen verb. The parser
// holds references to those variables, so they have to live until parse has returned. Errors
// thrown by a verb are caught here and become a message and exit_failure.
int main(int argc, char** argv) {
    CLI::App app{"Load a function library and call it as its host would.", "fxhost"};
    app.footer(footer);
    // Exactly one verb is required, which is why the code after parsing can take call for granted
    // once describe and speed are ruled out.
    app.require_subcommand(1);

    std::string describe_lib;
    CLI::App* describe =
        app.add_subcommand("describe",
                           "Show the library's identification block, version record, module "
                           "descriptor and catalogue.");
    describe->add_option("LIB", describe_lib, "the library")->required();

    call_options o;
    CLI::App* call =
        app.add_subcommand("call",
                           "Call one function of the library and show its status, result, the host "
                           "messages and service calls it made, and what it asked of the host.");
    call->footer(call_footer);
    call->add_option("LIB", o.lib, "the library")->required();
    call->add_option("FUNC", o.func, "the function's name, as in the catalogue")->required();
    call->add_option("ARG", o.args, "the function's arguments");
    call->add_option("--capacity", o.capacity, "the result's capacity in bytes (default 1024)")
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{0x7FFFFFFF}));
    call->add_flag("--fixed", o.fixed, "a fixed-length result: length equals capacity on entry");
    // Kept so that --fail-grow can exclude it: with no buf_ops there is no growth to refuse.
    auto* no_grow = call->add_flag("--no-grow", o.no_grow, "the result has no buf_ops");
    call->add_flag("--fail-grow", o.fail_grow, "the result's growth returns null")
        ->excludes(no_grow);
    call->add_flag("--fail-alloc", o.fail_alloc,
                   "the host allocator returns null (the catalogue cannot be obtained)");
    call->add_option("--fail-ext", o.fail_ext,
                     "make the digest extension fail at STEP (load, create, update or final), "
                     "returning STATUS (default 0xBAD; a negative number is taken as a "
                     "32-bit signed status)")
        ->type_name("STEP[:STATUS]");
    call->add_option("--final-length", o.final_length,
                     "the extension's final reports this length instead of 32");

    fxspeed::options speed_options;
    CLI::App* speed = fxspeed::add_command(app, speed_options);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit prints the help or the error message. It returns 0 when help was asked for, and the
        // parser's various error codes are reduced to exit_failure.
        return app.exit(e) == 0 ? exit_ok : exit_failure;
    }

    try {
        if (*describe) return run_describe(describe_lib);
        if (*speed) return fxspeed::run(speed_options);
        return run_call(o);
    } catch (const std::exception& e) {
        // usage_error, load_error, or anything else: all end the same way.
        std::fflush(stdout);
        // Standard output is flushed first, so that where both streams go to one place the message
        // follows the part of the report already printed.
        std::fprintf(stderr, "fxhost: %s\n", e.what());
    }
    return exit_failure;
}
