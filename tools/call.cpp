// Arguments are typed by the catalogue entry of the function (character:
// text, @file, hex:...; numeric: a number, missing, null), so nothing here
// knows one library from another.

#include "tools/call.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "tools/format.hpp"

namespace fxtool {

namespace {

// Loads the whole file into memory as raw bytes. A folder and a file that does not open both end
// in usage_error with the path in its text, so a bad @file argument is reported like any other
// mistake in the arguments.
std::vector<std::uint8_t> read_file(const std::string& path) {
    // A folder opens as a stream on Linux and fails only at the first read,
    // with a message of the standard library's own.
    std::error_code ec;
    // The overload with an error_code does not throw when the path cannot be examined. It gives
    // false for a path that does not exist, and the open below then reports the reason.
    if (std::filesystem::is_directory(path, ec))
        throw usage_error("cannot read file '" + path + "': is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw usage_error("cannot read file '" + path + "': " + std::strerror(errno));
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function called data instead of a vector.
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    if (in.bad()) throw usage_error("cannot read file '" + path + "': read error");
    return data;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    // substr cuts its count to what s holds, so an s shorter than the prefix compares unequal and
    // needs no length check.
    return s.substr(0, prefix.size()) == prefix;
}

// A character argument: text as given, @file for a file's bytes, hex:... for
// bytes in hexadecimal, text:... for a text that would otherwise look like
// one of the others.
std::vector<std::uint8_t> character_value(const std::string& a, int i) {
    // The prefixes are tried in order and only one is taken off: "text:@a" gives the two bytes
    // "@a", and "text:text:a" gives "text:a". An empty argument matches none of them and gives no
    // bytes.
    if (starts_with(a, "@")) return read_file(a.substr(1));
    if (starts_with(a, "hex:")) {
        try {
            return fxhost::from_hex(std::string_view(a).substr(4));
        } catch (const std::invalid_argument& e) {
            // from_hex knows nothing of the argument's place in the list, so its message is passed
            // on with the number added.
            throw usage_error("argument " + std::to_string(i) + ": " + e.what());
        }
    }
    std::string_view text = a;
    if (starts_with(text, "text:")) text.remove_prefix(5);
    return {text.begin(), text.end()};
}

// The form depends on length and content: up to 64 printable bytes are quoted, up to 32 others are
// shown in hex, and the rest get the count alone. So 40 bytes with one unprintable among them show
// only their count, while no bytes at all count as printable and are quoted as an empty text.
std::string describe_bytes(const std::vector<std::uint8_t>& b) {
    std::string out = plural(b.size(), "byte", "bytes");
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
        // The whole argument must be used up: for "12x" strtod stops at the x and the text is
        // refused. An empty one needs its own test, because there end equals begin + 0 and the
        // comparison alone would accept it.
        if (a.empty() || end != begin + a.size())
            throw usage_error("argument " + std::to_string(i) + " of " + func + " is numeric: '" +
                              a + "' is not a number (or 'missing', 'null')");
        list.number(x);
        std::ostringstream s;
        // 17 significant digits tell any two doubles apart, so the report shows the value really
        // passed: 0.1 appears as 0.10000000000000001.
        s.precision(17);
        s << "numeric, " << x;
        return s.str();
    }
    throw usage_error("the catalogue gives argument " + std::to_string(i) + " of " + func +
                      " the type code " + std::to_string(type) + ", which this host does not know");
}

void check_count(const fx::func_entry& e, std::size_t given) {
    // Both bounds are inclusive: for an entry taking 1 to 2 arguments, 0 and 3 are refused.
    if (given >= e.min_args && given <= e.max_args) return;
    std::string takes = e.min_args == e.max_args ? plural(e.min_args, "argument", "arguments")
                                                 : std::to_string(e.min_args) + " to " +
                                                       std::to_string(e.max_args) + " arguments";
    throw usage_error(entry_name(e) + " takes " + takes + ", " + std::to_string(given) + " given");
}

std::string offered(const fxhost::module_view& v) {
    std::string out;
    // Catalogue entries are numbered from 1 to count(), the same numbers that find and impl use in
    // run_call.
    for (int k = 1; k <= v.count(); ++k) out += (k > 1 ? ", " : "") + entry_name(v.entry(k));
    return out.empty() ? "nothing" : out;
}

std::uint64_t parse_unsigned(const std::string& s, const std::string& what) {
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the base: "0x10" is 16, "010" is octal 8 and "10" is ten.
    const unsigned long long v = std::strtoull(begin, &end, 0);
    // strtoull itself would accept "-1" and return it wrapped to a huge value, so a leading minus
    // is refused here; parse_status takes the sign off first. ERANGE marks a number too large for
    // 64 bits.
    if (s.empty() || s[0] == '-' || end != begin + s.size() || errno == ERANGE)
        throw usage_error(what + ": '" + s + "' is not a number");
    return v;
}

// A 32-bit status, given unsigned (0x8001D802) or as a negative number (-1).
fx::status parse_status(const std::string& s) {
    const bool negative = !s.empty() && s[0] == '-';
    const std::uint64_t magnitude = parse_unsigned(negative ? s.substr(1) : s, "--fail-ext status");
    // The negative side reaches one further, as in two's complement: -2147483648 is accepted and
    // -2147483649 is not.
    if (negative ? magnitude > 0x80000000u : magnitude > 0xFFFFFFFFu)
        throw usage_error("--fail-ext status: '" + s + "' does not fit in 32 bits");
    // The subtraction wraps in 64 bits and the low 32 are kept, so -1 becomes 0xFFFFFFFF, the same
    // status as 4294967295.
    return static_cast<fx::status>(negative ? 0u - magnitude : magnitude);
}

// Reads a choice of the form step or step:status, such as "update:-3", and sets the extension to
// fail there. An empty choice leaves it as it is.
void apply_fail_ext(fxhost::extension& ext, const std::string& choice) {
    if (choice.empty()) return;
    const auto colon = choice.find(':');
    // Without a colon find gives npos, and substr then takes the whole choice as the step.
    const std::string step = choice.substr(0, colon);
    if (step == "create-null") {
        if (colon != std::string::npos)
            throw usage_error("--fail-ext: create-null takes no status");
        // Here the create step yields no object instead of a failing status, which is why a status
        // after it is refused above.
        ext.create_gives_no_object = true;
        return;
    }
    if (step == "load")
        ext.fail_at = fxhost::ext_step::load;
    else if (step == "create")
        ext.fail_at = fxhost::ext_step::create;
    else if (step == "update")
        ext.fail_at = fxhost::ext_step::update;
    else if (step == "final")
        ext.fail_at = fxhost::ext_step::final;
    else
        throw usage_error("--fail-ext: '" + step +
                          "' is not one of load, create, update, final, create-null");
    // A step alone keeps the fail_status the extension already has. A colon with nothing after it
    // is an error, since parse_unsigned refuses an empty text.
    if (colon == std::string::npos) return;
    ext.fail_status = parse_status(choice.substr(colon + 1));
}

void show_result(const fxhost::result& r) {
    const fx::result_buf& b = r.buf();
    heading("result: length " + std::to_string(b.length) + ", capacity " +
            std::to_string(b.capacity) + ", reserved " + std::to_string(b.reserved));
    // A null data pointer is reported apart from a buffer that exists but holds no bytes.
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
    // 70 bytes give rows of 32, 32 and 6; only the first row carries the label.
    for (std::size_t at = 0; at < bytes.size(); at += per_line) {
        const std::size_t n = std::min(per_line, bytes.size() - at);
        line(at == 0 ? "hex" : "", fxhost::to_hex({bytes.data() + at, n}));
    }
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
        // The format and value as recorded go under the finished text, so what the library passed
        // can be told from what a person reads.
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

// Lists the allocations from index from onwards, so that opening and the call can be reported
// apart. from must not exceed all.size(), or the unsigned subtraction below wraps.
void show_allocations(const std::vector<fxhost::allocation>& all, std::size_t from,
                      const char* when) {
    heading(std::string("host allocations ") + when + ": " +
            (all.size() == from ? std::string("none") : std::to_string(all.size() - from)));
    for (std::size_t i = from; i < all.size(); ++i)
        std::printf("  %llu bytes, flags %s%s\n", static_cast<unsigned long long>(all[i].size),
                    hex_number(all[i].flags, 4).c_str(), all[i].block ? "" : ", refused");
}

void show_grows(const fxhost::result& r, bool growable) {
    const auto& grows = r.grows();
    heading("grow calls: " + (!growable       ? std::string("none (no buf_ops)")
                              : grows.empty() ? std::string("none")
                                              : std::to_string(grows.size())));
    // fail_grow is set once before the call and holds for the whole of it, so every grow listed is
    // marked alike.
    for (const auto& g : grows)
        std::printf("  size %lld, flags %s%s\n", static_cast<long long>(g.size),
                    hex_number(g.flags, 8).c_str(), r.fail_grow ? ", refused" : "");
    if (r.stray_op_calls())
        std::printf("  and %d calls of other buf_ops entries\n", r.stray_op_calls());
}

void show_extension(const fxhost::extension& e) {
    // Refused and wrong loads count as use too, so a run whose load was made to fail still gets
    // this section.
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

}  // namespace

// Opens the library on a fresh host, makes one call and prints what it did. Unknown functions and
// bad arguments throw before anything is called; the status the function returns is only printed,
// so a failing one does not throw.
void run_call(const call_options& o) {
    fxhost::library lib = fxhost::library::load(o.lib);
    fxhost::host h;
    // The faults are set before open_module, because the library already allocates while it opens
    // and a refusal must be able to strike there.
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
        // Rethrown unchanged, so the caller still gets the load error itself after this partial
        // report.
        throw;
    }
    // Marks where the allocations of opening end; the report after the call starts from this
    // index.
    const std::size_t opened = h.allocations().size();

    const int k = v.find(o.func);
    if (k == 0)
        throw usage_error("library " + o.lib + " has no function '" + o.func +
                          "'; it offers: " + offered(v));
    const fx::func_entry& e = v.entry(k);
    // The count is checked before any argument is read, so arg_type_of below is asked only about
    // positions up to max_args.
    check_count(e, o.args.size());

    fxhost::args list;
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < o.args.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        shown.push_back(push_argument(list, o.args[i], fx::arg_type_of(e.arg_types, n), n, o.func));
    }

    const bool growable = !o.no_grow;
    // With fixed, the second value is the capacity too: a capacity of 16 gives 16 and 16,
    // otherwise 16 and 0.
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
    // list, r and h must outlive this call: the function works on the first two, and the reports
    // below read r and h.
    const fx::status s = v.impl(k)(list.get(), r.get());

    std::printf("\nstatus %s (%s)\n", hex_number(s, 8).c_str(), fxhost::status_name(s).c_str());
    show_result(r);
    show_messages(h);
    show_service_calls(h);
    show_allocations(h.allocations(), opened, "during the call");
    show_grows(r, growable);
    show_extension(h.ext);
}

}  // namespace fxtool
