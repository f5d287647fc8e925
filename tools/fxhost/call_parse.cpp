// Arguments are typed by the catalogue entry of the function (character:
// text, @file, hex:...; numeric: a number, missing, null), so nothing here
// knows one library from another.

#include "tools/fxhost/call_parse.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "host/calls/conversions.hpp"
#include "host/loader/utf8.hpp"
#include "tools/fxhost/exit_status.hpp"
#include "tools/fxhost/format.hpp"

namespace fxhost {

namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
    // A folder opens as a stream on Linux and fails only at the first read,
    // with a message of the standard library's own.
    std::error_code ec;
    const auto file = standin::path_of(path);
    if (std::filesystem::is_directory(file, ec))
        throw usage_error("cannot read file '" + path + "': is a directory");
    const std::string too_large = "cannot read file '" + path + "': longer than " +
                                  std::to_string(argument_file_limit >> 20) +
                                  " MiB, the most fxhost passes as one argument";
    // A regular file that is too large is refused before it is read; a
    // device or a pipe (/dev/zero) is read up to the limit and no further.
    if (std::filesystem::is_regular_file(file, ec)) {
        const auto size = std::filesystem::file_size(file, ec);
        if (!ec && size > argument_file_limit) throw usage_error(too_large);
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw usage_error("cannot read file '" + path + "': " + std::strerror(errno));
    std::vector<std::uint8_t> data;
    std::vector<char> piece(1 << 16);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (data.size() + n > argument_file_limit) throw usage_error(too_large);
        data.insert(data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (in.bad()) throw usage_error("cannot read file '" + path + "': read error");
    return data;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// A character argument: text as given, @file for a file's bytes, hex:... for
// bytes in hexadecimal, text:... for a text that would otherwise look like
// one of the others.
std::vector<std::uint8_t> character_value(const std::string& a, int i) {
    if (starts_with(a, "@")) return read_file(a.substr(1));
    if (starts_with(a, "hex:")) {
        try {
            return standin::from_hex(std::string_view(a).substr(4));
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
    if (b.size() <= 64 && std::all_of(b.begin(), b.end(), printable))
        return out + " " + quote({reinterpret_cast<const char*>(b.data()), b.size()});
    if (b.size() <= 32) return out + " " + standin::to_hex(b);
    return out;
}

std::uint64_t parse_unsigned(const std::string& s, const std::string& what) {
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(begin, &end, 0);
    if (s.empty() || s[0] == '-' || end != begin + s.size() || errno == ERANGE)
        throw usage_error(what + ": '" + s + "' is not a number");
    return v;
}

// A 32-bit status, given unsigned (0x8001D802) or as a negative number (-1).
fx::status parse_status(const std::string& s) {
    const bool negative = !s.empty() && s[0] == '-';
    const std::uint64_t magnitude = parse_unsigned(negative ? s.substr(1) : s, "--fail-ext status");
    if (negative ? magnitude > 0x80000000u : magnitude > 0xFFFFFFFFu)
        throw usage_error("--fail-ext status: '" + s + "' does not fit in 32 bits");
    return static_cast<fx::status>(negative ? 0u - magnitude : magnitude);
}

}  // namespace

std::string push_argument(standin::args& list, const std::string& a, std::uint32_t type, int i,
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
        if (a.empty() || end != begin + a.size())
            throw usage_error("argument " + std::to_string(i) + " of " + func + " is numeric: '" +
                              a + "' is not a number (or 'missing', 'null')");
        list.number(x);
        std::ostringstream s;
        s.precision(17);
        s << "numeric, " << x;
        return s.str();
    }
    throw usage_error("the catalogue gives argument " + std::to_string(i) + " of " + func +
                      " the type code " + std::to_string(type) + ", which this host does not know");
}

void check_count(const fx::func_entry& e, std::size_t given) {
    if (given >= e.min_args && given <= e.max_args) return;
    std::string takes = e.min_args == e.max_args ? plural(e.min_args, "argument", "arguments")
                                                 : std::to_string(e.min_args) + " to " +
                                                       std::to_string(e.max_args) + " arguments";
    throw usage_error(entry_name(e) + " takes " + takes + ", " + std::to_string(given) + " given");
}

std::string offered(const standin::module_view& v) {
    std::string out;
    for (int k = 1; k <= v.count(); ++k) out += (k > 1 ? ", " : "") + entry_name(v.entry(k));
    return out.empty() ? "nothing" : out;
}

std::string fail_ext_names() {
    std::string out;
    for (const auto& f : standin::ext_fault_catalogue)
        out += (out.empty() ? "" : ", ") + std::string(f.name);
    return out;
}

int function_index(const standin::module_view& v, const std::string& lib, const std::string& name) {
    const int k = v.find(name);
    if (k == 0)
        throw usage_error("library " + lib + " has no function '" + name +
                          "'; it offers: " + offered(v));
    return k;
}

void apply_fail_ext(standin::extension& ext, const std::string& choice) {
    if (choice.empty()) return;
    const auto colon = choice.find(':');
    const std::string name = choice.substr(0, colon);
    const standin::named_ext_fault* f = standin::find_ext_fault(name);
    if (!f) throw usage_error("--fail-ext: '" + name + "' is not one of " + fail_ext_names());
    ext.faults = f->faults;
    if (colon == std::string::npos) return;
    // Only a failing step returns a status.
    if (f->faults.fail_at == standin::ext_step::none)
        throw usage_error("--fail-ext: " + name + " takes no status");
    ext.faults.status = parse_status(choice.substr(colon + 1));
    // Status 0 is success: the step would not fail, and the digest would go
    // on over data it never had.
    if (ext.faults.status == 0)
        throw usage_error("--fail-ext: " + name + ":0 is no failure (status 0 is success)");
}

}  // namespace fxhost
