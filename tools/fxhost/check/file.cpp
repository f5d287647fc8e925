/*
 * Reports which file a library name leads to, hashes it and compares it with a SHA256SUMS list.
 * check_file resolves the name through library_path and prints the size and digest. It then picks
 * one list: the one the caller gave or, for a bare module name, one that install_sums finds above
 * the file. compare_sums parses that list, has entry_for pick the line and counts the outcome in
 * the tally. Paths pass between these steps as UTF-8 strings, converted at each file system call.
 */
#include "tools/fxhost/check/file.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "host/calls/conversions.hpp"
#include "host/loader/loader.hpp"
#include "host/loader/utf8.hpp"
#include "reference/platform_digest.hpp"
#include "tools/fxhost/exit_status.hpp"
#include "tools/fxhost/format.hpp"

namespace fxhost {

namespace {

namespace fs = std::filesystem;

// ASCII only and independent of the locale, which is enough for hex digits.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool is_hex_digest(std::string_view s) {
    if (s.size() != 2 * fx::sha256_size) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Gives nullopt when the file cannot be opened, but an empty vector when it opens and no line has
// the right form; read_sums reports the two differently.
std::optional<std::vector<sum_entry>> parse_sums(const std::string& file) {
    std::ifstream in(standin::path_of(file), std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<sum_entry> out;
    for (std::string line; std::getline(in, line);) {
        // Binary mode keeps the CR of a CRLF list, which would otherwise become the last character
        // of the path.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        constexpr std::size_t n = 2 * fx::sha256_size;
        // The length test comes first because the tests after it index up to n + 1. With 64 hex
        // digits a line needs at least 67 characters: the digest, two separators and one character
        // of path. Other lines are skipped without an error.
        if (line.size() < n + 3 || !is_hex_digest(std::string_view(line).substr(0, n)) ||
            line[n] != ' ' || (line[n + 1] != ' ' && line[n + 1] != '*'))
            continue;
        // Lowercase here and in file_sha256 lets compare_sums use a plain ==.
        out.push_back({lower(line.substr(0, n)), line.substr(n + 2)});
    }
    return out;
}

// The SHA-256 of the file's bytes, in lowercase as sha256sum prints it;
// empty when it cannot be read.
std::string file_sha256(const std::string& path) {
    std::ifstream in(standin::path_of(path), std::ios::binary);
    fxref::platform_sha256 h;
    if (!in || !h.ok()) return {};
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read usually comes up short and sets the fail bit, yet its bytes count: a file
        // of 70000 bytes gives 65536, then 4464. So gcount is hashed before the loop tests the
        // stream again.
        if (in.gcount() > 0 && !h.update(buf.data(), static_cast<std::uint64_t>(in.gcount())))
            return {};
    }
    // Reaching the end also stops the loop, so only bad() tells a read error from a whole file.
    if (in.bad()) return {};
    std::uint8_t digest[fx::sha256_size];
    if (!h.finish(digest)) return {};
    return lower(standin::to_hex(digest));
}

// Compares the files themselves, so links and different spellings match; a path that does not
// exist gives false instead of throwing.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// The entry of sums (whose file lies in folder) for the library at path:
// the one whose path leads to it, or else, when by_name, the first with its
// file name.
const sum_entry* entry_for(const std::vector<sum_entry>& sums, const fs::path& folder,
                           const fs::path& path, bool by_name) {
    // An absolute path in the list replaces folder in this join.
    for (const auto& e : sums)
        if (same_file(folder / standin::path_of(e.path), path)) return &e;
    if (!by_name) return nullptr;
    for (const auto& e : sums)
        if (standin::path_of(e.path).filename() == path.filename()) return &e;
    return nullptr;
}

// The SHA256SUMS at the top of the install that holds path (bin/ or
// lib/fxlibs/ below it), if one lists the file.
std::optional<std::string> install_sums(const fs::path& path) {
    fs::path folder = path.parent_path();
    // For lib/fxlibs/x the folders tried are lib/fxlibs, lib and the top of the install, hence
    // three.
    for (int up = 0; up < 3 && !folder.empty(); ++up, folder = folder.parent_path()) {
        const fs::path candidate = folder / "SHA256SUMS";
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        const auto sums = parse_sums(standin::utf8_of(candidate));
        // A list that does not lead to this very file is passed over, and the search goes on
        // upwards.
        if (sums && entry_for(*sums, folder, path, false)) return standin::utf8_of(candidate);
        if (folder == folder.root_path()) break;
    }
    return std::nullopt;
}

void compare_sums(const std::string& file, const fs::path& path, const std::string& sha,
                  bool by_name, tally& t) {
    group_checks g("SHA-256 against " + file);
    const auto sums = parse_sums(file);
    // e points into sums, which must outlive it.
    const sum_entry* e =
        sums ? entry_for(*sums, fs::absolute(standin::path_of(file)).parent_path(), path, by_name)
             : nullptr;
    if (g.expect(e != nullptr, "it lists no " + standin::utf8_of(path.filename())))
        g.expect(!sha.empty() && e->hash == sha,
                 "the file's SHA-256 is not the " + e->hash + " it lists for " + e->path);
    report(g, t);
}

}  // namespace

std::vector<sum_entry> read_sums(const std::string& file) {
    std::error_code ec;
    // Opening a folder as a stream can succeed on Linux, so it is ruled out before parsing.
    if (fs::is_directory(file, ec)) throw usage_error("--sums: '" + file + "' is a folder");
    const auto sums = parse_sums(file);
    if (!sums) throw usage_error("--sums: cannot read '" + file + "'");
    if (sums->empty()) throw usage_error("--sums: '" + file + "' lists no file in SHA256SUMS form");
    return *sums;
}

std::string library_path(const std::string& name) {
    const std::string resolved = standin::resolve_library_path(name);
    std::error_code ec;
    // Follows links in the part of the path that exists, so a later match by file name uses the
    // link target's name.
    fs::path path = fs::weakly_canonical(standin::path_of(resolved), ec);
    if (ec) path = standin::path_of(resolved).lexically_normal();
    return standin::utf8_of(path);
}

std::string check_file(const std::string& name, const std::string& sums_file, tally& t) {
    const fs::path path = standin::path_of(library_path(name));
    std::error_code ec;
    say("  file    " + standin::utf8_of(path));
    // Nothing but a regular file is read: a FIFO would never end.
    if (!fs::is_regular_file(path, ec)) {
        say(std::string("  size    none: ") +
            (fs::exists(path, ec) ? "not a regular file" : "no such file"));
        return standin::utf8_of(path);
    }
    // ec is set afresh here and read two lines below, so nothing in between may reuse it.
    const auto size = fs::file_size(path, ec);
    const std::string sha = file_sha256(standin::utf8_of(path));
    say("  size    " + (ec ? std::string("unknown") : plural(size, "byte", "bytes")));
    say("  sha256  " + (sha.empty() ? std::string("cannot be read") : sha));
    // Whenever no list is compared, the report says so and why: a silent
    // skip reads like a comparison that passed.
    if (!sums_file.empty()) {
        // A list given by the caller may lie apart from the library, so a match by file name is
        // allowed; one found in an install must lead to the file itself.
        compare_sums(sums_file, path, sha, true, t);
    } else if (standin::is_library_file_name(name)) {
        say("  sums    not compared: a path names no install to take SHA256SUMS from "
            "(--sums FILE gives one)");
    } else if (const auto found = install_sums(path)) {
        compare_sums(*found, path, sha, false, t);
    } else {
        say("  sums    not compared: no SHA256SUMS of an install lists this file (--sums FILE "
            "gives one)");
    }
    return standin::utf8_of(path);
}

}  // namespace fxhost
