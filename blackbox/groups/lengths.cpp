#include "blackbox/groups/support.hpp"
#include "host/extensions/extension.hpp"

namespace blackbox {

using namespace detail;

namespace {

// Lengths across every block boundary of a few blocks, then some longer.
std::vector<std::size_t> digest_lengths() {
    std::vector<std::size_t> out;
    for (std::size_t n = 0; n <= 300; ++n) out.push_back(n);
    for (std::size_t n : {447u, 448u, 511u, 512u, 513u, 1000u, 4095u, 4096u, 4097u, 65543u})
        out.push_back(n);
    return out;
}

// Messages to past their limit by more than two blocks.
std::size_t longest_message(const function_descriptor& fn) { return fn.message_limit + 140; }

// A key and a message: every message length to past the limit with a key
// length that varies along, and every key length to 200 with a message
// length that varies along.
std::vector<std::vector<bytes>> key_and_message_arguments(const suite_context& ctx,
                                                          const function_descriptor& fn) {
    const std::size_t longest = longest_message(fn);
    const bytes keys = pattern(200, ctx.drawn(11));
    const bytes messages = pattern(longest, ctx.drawn(12));
    auto first = [](const bytes& b, std::size_t n) {
        return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    };
    std::vector<std::vector<bytes>> out;
    for (std::size_t m = 0; m <= longest; ++m)
        out.push_back({first(keys, (m * 7) % 201), first(messages, m)});
    for (std::size_t k = 0; k <= 200; ++k)
        out.push_back({first(keys, k), first(messages, (k * 13) % (fn.message_limit + 1))});
    // Every pair of key and message lengths to past one block: the empty
    // key with the empty message among them.
    for (std::size_t k = 0; k <= 65; ++k)
        for (std::size_t m = 0; m <= 65; ++m) out.push_back({first(keys, k), first(messages, m)});
    return out;
}

}  // namespace

// Every length, each compared with the platform's digest.
void run_lengths(suite_context& ctx, const function_descriptor* fp) {
    const function_descriptor& fn = *fp;
    const std::string f(fn.name);
    const bool keyed = fn.texts == 2;
    group_checks g(f + (keyed ? ": every message length to " + std::to_string(longest_message(fn)) +
                                    ", key length to 200 and pair of lengths to 65, against the "
                                    "platform's HMAC"
                              : ": every length from 0 to 300 and longer, against the platform's "
                                "digest"));
    std::vector<std::vector<bytes>> cases;
    if (keyed) {
        cases = key_and_message_arguments(ctx, fn);
    } else {
        for (std::size_t n : digest_lengths())
            cases.push_back(sample_arguments(fn, n, ctx.drawn(static_cast<std::uint32_t>(n))));
    }
    for (const auto& args : cases) {
        const observation o = call(ctx, fn, args, nullptr, {.look = 1024});
        const bytes want = reference_answer(fn, args);
        std::string sizes;
        for (const auto& a : args) sizes += (sizes.empty() ? "" : ", ") + std::to_string(a.size());
        g.expect(o.status == fx::status_ok && o.length == std::ssize(want) &&
                     std::ssize(o.data) == 1024 &&
                     std::equal(want.begin(), want.end(), o.data.begin()) && o.ext.departures == 0,
                 "length " + sizes + ": not the platform's digest" + contract_kept(o));
        g.expect(o.ext.balanced(), "length " + sizes + ": the extension is not balanced");
    }
    ctx.report(g);
}

}  // namespace blackbox
