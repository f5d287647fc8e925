/*
 * Holds the suite's groups in one ordered table and decides which of them run, for which functions
 * and in what order. A group gets the suite_context, through which it reaches the executor, the
 * functions and the report. open_suite fills in the catalogue's place and size, so it must come
 * before any group that uses them. run_registry walks the table block by block and run_group runs
 * a single entry, both by the same conditions.
 */
#include "blackbox/registry.hpp"

#include <algorithm>

#include "blackbox/groups/groups.hpp"

namespace blackbox {

namespace {

// The predicates for applies look only at the function's row, so choosing the groups performs no
// case on the library.
bool has_known_answers(const function_descriptor& f) { return f.known_answers != nullptr; }
bool reads_length_words(const function_descriptor& f) { return f.lengths != length_rule::whole; }
bool reads_hexadecimal(const function_descriptor& f) { return f.indicator_bits() != 0; }
bool stores_sized(const function_descriptor& f) { return f.rule == storing::sized; }
bool runs_md5_engines(const function_descriptor& f) { return f.md5_engines; }
bool has_faults(const function_descriptor& f) { return f.faults != nullptr; }
bool uses_extension(const function_descriptor& f) { return f.uses_extension; }

// The table's order is the order of the run. Entries of one block must stand next to each other,
// since block_end stops at the first different number, and must agree on per_function, since
// run_registry reads it from the block's first entry.
constexpr group_entry entries[] = {
    {.id = "HostServices", .block = 0, .run = run_services},
    {.id = "KnownAnswers",
     .block = 1,
     .per_function = true,
     .applies = has_known_answers,
     .run = run_known_answers},
    {.id = "StackPositions", .block = 2, .run = run_stack_positions},
    {.id = "Lengths", .block = 3, .per_function = true, .run = run_lengths},
    {.id = "LengthFields",
     .block = 3,
     .per_function = true,
     .applies = reads_length_words,
     .run = run_length_fields},
    {.id = "HexLengths",
     .block = 3,
     .per_function = true,
     .applies = reads_hexadecimal,
     .run = run_hex_lengths},
    {.id = "OddDigitCounts",
     .block = 3,
     .per_function = true,
     .applies = reads_hexadecimal,
     .run = run_odd_digits},
    {.id = "Capacities", .block = 3, .per_function = true, .run = run_capacities},
    {.id = "OddResults", .block = 3, .per_function = true, .run = run_odd_results},
    {.id = "Growth", .block = 3, .per_function = true, .applies = stores_sized, .run = run_growth},
    {.id = "PoisonedState", .block = 3, .per_function = true, .run = run_poisoned},
    {.id = "Concurrent", .block = 3, .per_function = true, .run = run_concurrent},
    {.id = "Md5Engine",
     .block = 3,
     .per_function = true,
     .applies = runs_md5_engines,
     .run = run_md5_engine},
    {.id = "Faults", .block = 4, .per_function = true, .applies = has_faults, .run = run_faults},
    {.id = "WithoutProvider", .block = 5, .applies = uses_extension, .run = run_provider},
    {.id = "LoadTimeEntry", .block = 6, .run = run_entry},
};

// The end of the block that begins at i: the entries after it of the same
// block number.
std::size_t block_end(std::size_t i) {
    // Starts at i + 1, so a block has at least one entry and the walk in run_registry moves on.
    std::size_t j = i + 1;
    while (j < std::size(entries) && entries[j].block == entries[i].block) ++j;
    return j;
}

bool applies(const group_entry& e, const function_descriptor& f) {
    return e.applies == nullptr || e.applies(f);
}

// A pass for one engine runs only the groups of the functions that run it.
bool in_pass(const group_entry& e, const suite_context& ctx) {
    // Groups of the library are left out of a pass for one engine.
    return !ctx.engine_groups_only || e.per_function;
}
// The same pass for functions: without an MD5 engine they are skipped, even in a per-function
// group.
bool in_pass(const function_descriptor& f, const suite_context& ctx) {
    return !ctx.engine_groups_only || f.md5_engines;
}

// One group of one function; a function of the MD5 engines has the engine
// bound named in each line.
void run_for(const group_entry& e, suite_context& ctx, const function_descriptor& f) {
    if (!f.md5_engines) {
        e.run(ctx, &f);
        return;
    }
    // A copy, because ctx.report is about to be replaced by a function that calls this one; a
    // reference would make it call itself.
    const report_fn plain = ctx.report;
    const std::string suffix = std::string(" (") + fx::md5_engine_name(ctx.engine) + " engine)";
    // Captures plain and suffix by reference, so it may stay in ctx only while this function runs.
    ctx.report = [&](const group_checks& g) {
        // The title is changed on a copy, as the group arrives const.
        group_checks named = g;
        named.add_to_title(suffix);
        plain(named);
    };
    e.run(ctx, &f);
    // Put back before the locals it refers to go away, and so that the next function's lines do
    // not carry this suffix.
    ctx.report = plain;
}

}  // namespace

std::span<const group_entry> registry() { return entries; }

// Compares addresses, not contents: f must be the very row that functions points to. The third one
// gives 3, and a row not in the list gives 0.
int suite_context::slot(const function_descriptor& f) const {
    const auto at = std::find(functions.begin(), functions.end(), &f);
    return at == functions.end() ? 0 : static_cast<int>(at - functions.begin()) + 1;
}

std::uint32_t suite_context::drawn(std::uint32_t n) const {
    // splitmix64's finaliser: every bit of the seed and of n reaches every
    // bit of the stream's seed.
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (std::uint64_t{n} + 1);
    // The + 1 above keeps a seed of 0 with n = 0 from starting at z = 0, which these steps would
    // leave at 0. The products are meant to wrap at 64 bits.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>(z ^ (z >> 31));
}

// Until both tests have passed, ctx is unchanged.
std::string open_suite(suite_context& ctx) {
    const observation o = ctx.exec.run({.what = action::open});
    if (!o.done) return o.why.empty() ? "the library could not be opened" : o.why;
    if (o.words.size() != 4) return "the host's view of the library came without its catalogue";
    // Of the four words, the suite keeps the last two: the entries' address and their count.
    ctx.catalogue_entries = o.words[2];
    ctx.catalogue_count = static_cast<int>(o.words[3]);
    return {};
}

bool applies_to(const group_entry& e, const std::vector<const function_descriptor*>& functions) {
    return std::any_of(functions.begin(), functions.end(),
                       [&](const function_descriptor* f) { return applies(e, *f); });
}

void run_group(const group_entry& e, suite_context& ctx) {
    if (!in_pass(e, ctx)) return;
    if (!e.per_function) {
        // A group of the library runs once however many functions it applies to, with null for the
        // function.
        if (applies_to(e, ctx.functions)) e.run(ctx, nullptr);
        return;
    }
    for (const function_descriptor* f : ctx.functions)
        if (applies(e, *f) && in_pass(*f, ctx)) run_for(e, ctx, *f);
}

void run_registry(suite_context& ctx) {
    for (std::size_t i = 0; i < std::size(entries);) {
        const std::size_t end = block_end(i);
        // The block's first entry speaks for the whole block.
        if (!entries[i].per_function) {
            for (std::size_t j = i; j < end; ++j) run_group(entries[j], ctx);
            i = end;
            continue;
        }
        // Functions are the outer loop: in block 3 the first function goes through Lengths,
        // Capacities and the rest before the second one starts.
        for (const function_descriptor* f : ctx.functions)
            for (std::size_t j = i; j < end; ++j)
                if (applies(entries[j], *f) && in_pass(*f, ctx)) run_for(entries[j], ctx, *f);
        i = end;
    }
}

}  // namespace blackbox
