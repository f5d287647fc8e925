// The black-box suite (blackbox/registry.hpp) on the built libraries: one
// test per group of the registry, run on each library whose functions it
// applies to, with the cases fxhost check sends its child performed in this
// process (blackbox/local_executor.hpp). The inputs are drawn from a fixed
// seed, or from FX_BLACKBOX_SEED where it is set, as check draws them from
// its own. Each failed check is a failure of the test, under the group's
// title.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "blackbox/catalogues.hpp"
#include "blackbox/functions.hpp"
#include "blackbox/groups/groups.hpp"
#include "blackbox/local_executor.hpp"
#include "blackbox/registry.hpp"
#include "blackbox/wire.hpp"
#include "tests/support/support.hpp"

namespace blackbox {

// Names the group in a test's description instead of its bytes.
void PrintTo(const group_entry& e, std::ostream* os) { *os << e.id; }

}  // namespace blackbox

namespace {

std::uint64_t suite_seed() {
    const char* s = std::getenv("FX_BLACKBOX_SEED");
    return s && *s ? std::strtoull(s, nullptr, 0) : 20270103;
}

// The suite on one bound library, its inputs drawn from the seed.
void run_bound(const blackbox::group_entry& entry, fxtest::bound& b,
               const std::vector<const blackbox::function_descriptor*>& functions,
               const blackbox::report_fn& report, fx::md5_engine engine, bool engine_groups_only) {
    blackbox::local_executor exec(*b.host, b.lib, b.mod);
    blackbox::suite_context ctx{.exec = exec,
                                .functions = functions,
                                .report = report,
                                .engine = engine,
                                .engine_groups_only = engine_groups_only,
                                .seed = suite_seed()};
    const std::string why = blackbox::open_suite(ctx);
    ASSERT_TRUE(why.empty()) << why;
    blackbox::run_group(entry, ctx);
}

// Every catalogued function has one row, and every row a function.
TEST(Descriptors, OneRowPerFunction) {
    std::size_t catalogued = 0;
    for (const auto& library : blackbox::catalogues) {
        for (const auto& e : library.functions) {
            ++catalogued;
            const blackbox::function_descriptor* f = blackbox::descriptor_for(e.name);
            ASSERT_NE(f, nullptr) << e.name << " of " << library.module << " has no row";
            EXPECT_EQ(f->texts + (f->indicator_bits() != 0 ? 1 : 0), e.max_args) << e.name;
        }
    }
    EXPECT_EQ(blackbox::descriptors().size(), catalogued);
}

class BlackBox : public testing::TestWithParam<blackbox::group_entry> {};

TEST_P(BlackBox, Group) {
    const blackbox::group_entry& entry = GetParam();
    int groups = 0;
    for (const auto& library : blackbox::catalogues) {
        const std::string name(library.module);
        std::vector<const blackbox::function_descriptor*> functions;
        for (const auto& e : library.functions)
            functions.push_back(blackbox::descriptor_for(e.name));
        ASSERT_TRUE(std::find(functions.begin(), functions.end(), nullptr) == functions.end());
        if (!blackbox::applies_to(entry, functions)) continue;
        const auto report = [&](const blackbox::group_checks& g) {
            ++groups;
            // A group that checked nothing proves nothing.
            EXPECT_GT(g.passed() + static_cast<int>(g.failures().size()), 0)
                << name << ": " << g.title();
            for (const auto& what : g.failures())
                ADD_FAILURE() << name << ": " << g.title() << ": " << what;
        };
        fxtest::bound b(name);
        run_bound(entry, b, functions, report, fx::md5_engine_for(fx::read_cpu_flags()), false);
        // The MD5 engines' groups once more for each other engine the
        // processor can run, bound as on a stand-in processor where this
        // system offers one, as fxhost check runs them.
        const bool engines = std::any_of(functions.begin(), functions.end(),
                                         [](const auto* f) { return f->md5_engines; });
        for (const fx::md5_engine e : fx::md5_engines) {
            if (!engines || e == fx::md5_engine_for(fx::read_cpu_flags())) continue;
            std::string why_not;
            const auto other = fxtest::fxhsum_bound_for(e, why_not);
            if (!other) continue;
            run_bound(entry, *other, functions, report, e, true);
        }
    }
    // Where the machine cannot show what the group checks (the engine a
    // processor without AVX-512 has, a DLL's entry off Windows), it reports
    // nothing.
    if (groups == 0) GTEST_SKIP() << "nothing to run here";
}

// A library that knows the answers to the inputs of one run: it gives back
// what the real library answered to each case it was asked before, and a
// wrong answer to any other. It passes a run drawn from that seed, and fails
// one drawn from another: check's verdict rests on inputs that a library
// cannot know in advance.
class replaying_executor : public blackbox::executor {
public:
    explicit replaying_executor(blackbox::executor& real) : real_(real) {}
    bool learning = true;
    blackbox::observation run(const blackbox::call_case& c) override {
        const blackbox::bytes key = blackbox::wire::encode_case(c);
        if (learning) return known_[key] = real_.run(c);
        const auto at = known_.find(key);
        if (at != known_.end()) return at->second;
        blackbox::observation guessed = real_.run(c);
        for (auto& b : guessed.data) b ^= 1;
        return guessed;
    }

private:
    blackbox::executor& real_;
    std::map<blackbox::bytes, blackbox::observation> known_;
};

TEST(BlackBoxSeed, AnswersLearntForOneSeedFailAnother) {
    fxtest::bound b("fxhsum");
    blackbox::local_executor real(*b.host, b.lib, b.mod);
    replaying_executor replay(real);
    const std::vector<const blackbox::function_descriptor*> functions = {
        blackbox::descriptor_for("MD5")};
    const auto failures_with = [&](std::uint64_t seed) {
        int failed = 0;
        blackbox::suite_context ctx{.exec = replay,
                                    .functions = functions,
                                    .report =
                                        [&](const blackbox::group_checks& g) {
                                            failed += static_cast<int>(g.failures().size());
                                        },
                                    .seed = seed};
        blackbox::run_lengths(ctx, functions[0]);
        return failed;
    };
    EXPECT_EQ(failures_with(1), 0);
    replay.learning = false;
    EXPECT_EQ(failures_with(1), 0);
    // Every length but the empty one is drawn afresh.
    EXPECT_EQ(failures_with(2), 310);
}

INSTANTIATE_TEST_SUITE_P(Registry, BlackBox, testing::ValuesIn(blackbox::registry()),
                         [](const testing::TestParamInfo<blackbox::group_entry>& i) {
                             return std::string(i.param.id);
                         });

}  // namespace
