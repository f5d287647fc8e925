#include "tools/fxinterface/claims.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "buildinfo.hpp"
#include "digest/hmac.hpp"

namespace fxinterface {

namespace {

// A value of the code that the documents state.
struct value {
    const char* name;
    const char* source;
    std::string text;
    const char* pattern;  // what any value of its kind looks like
};

constexpr const char* number = "[0-9]+";

const value hmac_limit{"hmac_message_limit", "digest/hmac.hpp",
                       std::to_string(fx::hmac_message_limit), number};
const value hmac_digits{"2 * hmac_message_limit, its hexadecimal digits", "digest/hmac.hpp",
                        std::to_string(2 * fx::hmac_message_limit), number};
const value version{"the project's version", "CMakeLists.txt",
                    std::to_string(fx::build::version_major) + "." +
                        std::to_string(fx::build::version_minor) + "." +
                        std::to_string(fx::build::version_patch),
                    "[0-9]+\\.[0-9]+\\.[0-9]+"};

// The words around a value where a document states it ({} stands for the
// value), as the text reads once Markdown's emphasis and code marks are
// taken out; a line break counts as a blank.
struct claim {
    const char* words;
    const value& of;
};

const claim claims[] = {
    {"the first {} bytes of its message", hmac_limit},
    {"the HMAC of its first {} bytes", hmac_limit},
    {"bytes are cut to {}", hmac_limit},
    {"reads at most {} bytes of its message", hmac_limit},
    {"the digits of its {}th byte", hmac_limit},
    {"the {}-byte limit", hmac_limit},
    {"{} bytes of message, keys of any length", hmac_limit},
    {"The message counts up to its first {} bytes; the rest has no effect", hmac_limit},
    {"first {} digits count", hmac_digits},
    {"fxlibs_{}_", version},
    {"fxlibs-dbgsym_{}_", version},
    {"fxlibs-{}-", version},
};

std::string escaped(std::string_view words) {
    std::string out;
    for (char c : words) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// The claim as a pattern whose one group is the value the document gives.
std::regex pattern_of(const claim& c) {
    const std::string_view words = c.words;
    const std::size_t at = words.find("{}");
    std::string p =
        escaped(words.substr(0, at)) + "(" + c.of.pattern + ")" + escaped(words.substr(at + 2));
    std::string spaced;
    for (char ch : p) spaced += ch == ' ' ? std::string("\\s+") : std::string(1, ch);
    return std::regex(spaced);
}

// The document without carriage returns and without the marks of emphasis
// and code, which may stand anywhere in a claim; its lines stay as they are.
std::string plain_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::string text;
    for (char c : std::string(std::istreambuf_iterator<char>(in), {}))
        if (c != '\r' && c != '*' && c != '`') text += c;
    return text;
}

std::size_t line_at(const std::string& text, std::size_t offset) {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

bool is_word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where the code's value stands as a value of its own (not inside a longer
// number, version or name).
std::vector<std::size_t> standing(const std::string& text, const std::string& v) {
    std::vector<std::size_t> at;
    for (std::size_t i = text.find(v); i != std::string::npos; i = text.find(v, i + 1)) {
        const std::size_t end = i + v.size();
        const bool before = i > 0 && (is_word_char(text[i - 1]) || text[i - 1] == '.');
        const bool after = end < text.size() && ((text[end] >= '0' && text[end] <= '9') ||
                                                 (text[end] == '.' && end + 1 < text.size() &&
                                                  text[end + 1] >= '0' && text[end + 1] <= '9'));
        if (!before && !after) at.push_back(i);
    }
    return at;
}

struct document {
    std::string path;
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> claimed;  // spans of the claims found
};

// Checks every claim in every document; counts how often each was found.
bool check_values(std::vector<document>& docs) {
    bool ok = true;
    for (const claim& c : claims) {
        const std::regex p = pattern_of(c);
        int found = 0;
        for (document& d : docs) {
            for (auto m = std::sregex_iterator(d.text.begin(), d.text.end(), p);
                 m != std::sregex_iterator(); ++m) {
                ++found;
                const auto at = static_cast<std::size_t>(m->position(0));
                d.claimed.emplace_back(at, at + static_cast<std::size_t>(m->length(0)));
                if ((*m)[1].str() == c.of.text) continue;
                // The line of the value, where a claim spans two.
                const auto value_at = static_cast<std::size_t>(m->position(1));
                std::fprintf(stderr, "%s:%zu: \"%s\" gives %s, but %s (%s) is %s\n", d.path.c_str(),
                             line_at(d.text, value_at), c.words, (*m)[1].str().c_str(), c.of.name,
                             c.of.source, c.of.text.c_str());
                ok = false;
            }
        }
        if (found == 0) {
            std::fprintf(stderr,
                         "no document says \"%s\" any more: give the claim its new words in "
                         "tools/fxinterface/claims.cpp\n",
                         c.words);
            ok = false;
        }
    }
    return ok;
}

// The code's values stand nowhere but in the claims: a sentence that states
// one in other words would not follow the code.
bool check_unclaimed(const std::vector<document>& docs) {
    // Each value that some claim follows, once, in the claims' order.
    std::vector<const value*> values;
    for (const claim& c : claims)
        if (std::find(values.begin(), values.end(), &c.of) == values.end()) values.push_back(&c.of);
    bool ok = true;
    for (const value* v : values) {
        for (const document& d : docs) {
            for (std::size_t at : standing(d.text, v->text)) {
                bool covered = false;
                for (const auto& [from, to] : d.claimed) covered |= at >= from && at < to;
                if (covered) continue;
                std::fprintf(stderr,
                             "%s:%zu: %s stands here outside the claims that follow %s: add "
                             "its words to tools/fxinterface/claims.cpp\n",
                             d.path.c_str(), line_at(d.text, at), v->text.c_str(), v->name);
                ok = false;
            }
        }
    }
    return ok;
}

}  // namespace

bool check_claims(const std::vector<std::string>& files) {
    std::vector<document> docs;
    for (const std::string& f : files) docs.push_back({f, plain_text(f), {}});
    const bool values = check_values(docs);
    const bool unclaimed = check_unclaimed(docs);
    return values && unclaimed;
}

}  // namespace fxinterface
