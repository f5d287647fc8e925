#include "tests/support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "host/calls/conversions.hpp"
#include "host/calls/pseudo_random.hpp"
#include "host/processor/stand_in_processor.hpp"
#include "md5/engine_choice.hpp"

namespace fxtest {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string upper_hex(std::span<const std::uint8_t> b) { return standin::to_hex(b); }

std::string avx512_engine_missing() {
    const fx::cpu_flags f = fx::read_cpu_flags();
    const fx::avx512vl_support support = fx::avx512vl_support_of(f);
    if (support == fx::avx512vl_support::runs) return {};
    char flags[160];
    // The widest values give about 100 characters, so the text fits the buffer, and snprintf would
    // cut it rather than overrun.
    std::snprintf(flags, sizeof flags,
                  " (cpuid max leaf %u, leaf 1 ecx 0x%08X, leaf 7 ebx 0x%08X, XCR0 0x%llX)",
                  f.max_leaf, f.leaf1_ecx, f.leaf7_ebx, static_cast<unsigned long long>(f.xcr0));
    return std::string(support == fx::avx512vl_support::state_not_saved
                           ? "the operating system does not save the AVX-512 state"
                           : "this processor lacks AVX-512F or AVX-512VL") +
           flags;
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    standin::pseudo_random(seed).fill(v);
    return v;
}

// Members are initialised in the order the struct declares them, whatever the order here:
// recording needs the host, and open_module needs both the library and the host. As recording
// comes before mod, what the library asks for while it is being opened is recorded too.
// Destruction runs the other way, so the library outlives everything made from it.
bound::bound(std::string_view library_name)
    : lib(standin::library::load(library_name)),
      host(std::make_unique<standin::host>()),
      recording(*host),
      mod(standin::open_module(*host, lib)) {}

std::unique_ptr<bound> fxhsum_bound_for(fx::md5_engine e, std::string& why_not) {
    const fx::cpu_flags real = fx::read_cpu_flags();
    // Whether the processor can run an engine and whether the rule would pick it are separate
    // questions. Changed cpuid answers can alter the choice but cannot add instructions, so an
    // engine that cannot run is refused first.
    if (!fx::md5_engine_runs(e, real)) {
        why_not = "the processor cannot run it: " + avx512_engine_missing();
        return nullptr;
    }
    // The real processor already leads to this engine, so cpuid stays as it is.
    if (fx::md5_engine_for(real) == e) return std::make_unique<bound>("fxhsum");
    why_not = standin::answer_cpuid_for(e);
    if (!why_not.empty()) return nullptr;
    // The engine is chosen at bind, once: cpuid answers natively again
    // before anything else of the test runs.
    std::unique_ptr<bound> b;
    try {
        b = std::make_unique<bound>("fxhsum");
    } catch (...) {
        standin::answer_cpuid_natively();
        throw;
    }
    standin::answer_cpuid_natively();
    return b;
}

fx::func_impl bound::fn(std::string_view name) const {
    const int k = mod.find(name);
    // Index 0 means the name was not found. The exception ends the test instead of letting it call
    // through a wrong entry.
    if (k == 0) throw std::runtime_error("no function " + std::string(name));
    return mod.impl(k);
}

fx::status bound::call(std::string_view name, standin::args& a, standin::result& r) const {
    return fn(name)(a.get(), r.get());
}

namespace {

namespace fs = std::filesystem;

// The copies live in a folder of this process's own, removed when the tests
// are done (by then every copy is unloaded: a loaded DLL cannot be removed),
// so that nothing is left beside the deliverables or between runs.
class copy_folder : public testing::Environment {
public:
    static const fs::path& get() {
        // Made on the first request and once per process. The pointer is never deleted here,
        // because the test framework deletes the environments it is given.
        static copy_folder* const folder = [] {
            auto* f = new copy_folder;
            testing::AddGlobalTestEnvironment(f);  // which owns it
            return f;
        }();
        return folder->path_;
    }
    void TearDown() override {
        // With an error code the removal does not throw, so a leftover file cannot turn a finished
        // run into a failure.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }

private:
    copy_folder() {
        // Named by the clock as well as by chance, so that runs side by side
        // (ctest -j, Wine and native at once) never share a folder.
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        const auto base = fs::temp_directory_path() / "fxtest-copies-";
        for (unsigned n = std::random_device{}();; ++n) {
            path_ = base.string() + std::to_string(stamp) + "-" + std::to_string(n);
            // create_directory returns false when the folder already exists, so the loop moves on
            // to the next number until it has made a folder of its own. Other errors throw and end
            // the loop.
            if (fs::create_directory(path_)) break;
        }
    }
    fs::path path_;
};

}  // namespace

standin::library load_fresh_copy(std::string_view library_name) {
    static std::atomic<int> serial{0};
    // Loaded just to learn the path of its file.
    const standin::library original = standin::library::load(library_name);
    const fs::path from(original.path());
    // The serial number gives each copy its own path, such as fxdigest_copy1 and then
    // fxdigest_copy2, because loading one path twice would return the image already in the
    // process.
    const fs::path to = copy_folder::get() / (std::string(library_name) + "_copy" +
                                              std::to_string(++serial) + from.extension().string());
    std::error_code ec;
    fs::copy_file(from, to, ec);
    if (ec) throw std::runtime_error("cannot copy " + from.string() + ": " + ec.message());
    return standin::library::load(to.string());
}

void expect_no_host_services(const standin::host& h) {
    EXPECT_TRUE(h.allocations().empty());
    EXPECT_TRUE(h.messages().empty());
    EXPECT_TRUE(h.service_calls().empty());
    const auto used = h.group_used();
    EXPECT_TRUE(std::all_of(used.begin(), used.end(), [](std::uint8_t u) { return u == 0; }));
}

void expect_only_group_used(const standin::host& h, int group) {
    const auto used = h.group_used();
    for (int g = 0; g < fx::service_groups; ++g)
        EXPECT_EQ(used[g], g == group ? 1 : 0) << "group " << g;
}

void expect_service_call(const standin::service_call& call, int group, int slot,
                         std::initializer_list<std::int64_t> args) {
    EXPECT_EQ(call.group, group);
    EXPECT_EQ(call.slot, slot);
    EXPECT_FALSE(call.unexpected);
    EXPECT_EQ(call.arg_count, static_cast<int>(args.size()));
    EXPECT_TRUE(std::equal(args.begin(), args.end(), call.args.begin()));
    EXPECT_EQ(call.hidden_group, static_cast<std::uint64_t>(group));
    EXPECT_EQ(call.hidden_slot, static_cast<std::uint64_t>(slot));
}

}  // namespace fxtest
