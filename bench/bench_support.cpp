/*
 * Supplies the benchmarks with shared input bytes and with functions looked up in libraries. A
 * function lookup goes through a cache of modules, which on a miss loads the library, gives it a
 * host and opens it. Buffer and cache are function-local statics, built on first use and kept
 * until exit.
 */
#include "bench/bench_support.hpp"

#include <map>
#include <stdexcept>
#include <vector>

#include "host/calls/pseudo_random.hpp"
#include "host/extensions/lean_extension.hpp"

namespace fxbench {

std::span<const std::uint8_t> input(std::size_t n) {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> v(max_input);
        standin::pseudo_random(0).fill(v);
        return v;
    }();
    // A larger n is cut to max_input, so callers must count bytes by the span's size.
    return std::span(bytes).first(n < max_input ? n : max_input);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {16, 64, 1024, 1 << 20}) b->Arg(n);
}

// Members initialise in declaration order, and the comma expression installs the lean extension
// before the module opens.
loaded_module::loaded_module(standin::library&& l)
    : lib(std::move(l)),
      host(std::make_unique<standin::host>()),
      view((standin::use_lean_extension(*host->provider()), standin::open_module(*host, lib))) {}

// With an even count this takes the upper middle: index 2 of four values.
double median(std::vector<double>& v) {
    if (v.empty()) return 0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

const loaded_module* module(std::string_view name, std::string* error) {
    struct slot {
        std::unique_ptr<loaded_module> module;
        std::string error;
    };
    static std::map<std::string, slot, std::less<>> loaded;
    auto it = loaded.find(name);
    if (it == loaded.end()) {
        slot s;
        try {
            s.module = std::make_unique<loaded_module>(standin::library::load(name));
        } catch (const std::exception& e) {
            s.error = e.what();
        }
        // A failed load is stored too, so later calls report the same error without retrying.
        it = loaded.emplace(std::string(name), std::move(s)).first;
    }
    if (!it->second.module && error) *error = it->second.error;
    return it->second.module.get();
}

fx::func_impl function(std::string_view module_name, std::string_view function_name,
                       std::string* error) {
    const loaded_module* m = module(module_name, error);
    if (!m) return nullptr;
    const int k = m->view.find(function_name);
    // Index 0 means not found.
    if (k == 0) {
        if (error)
            *error = std::string(module_name) + " has no function " + std::string(function_name);
        return nullptr;
    }
    return m->view.impl(k);
}

}  // namespace fxbench
