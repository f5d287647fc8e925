// The benchmarks' main: Google Benchmark's own, with one addition. Every run
// named "<algorithm>/<implementation>/<size>" gets a counter "vs_openssl",
// its throughput divided by that of "<algorithm>/openssl/<size>", which
// therefore has to be registered (and so run) first.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* baseline = "openssl";

class ratio_reporter : public benchmark::BenchmarkReporter {
public:
    explicit ratio_reporter(benchmark::BenchmarkReporter* display) : display_(display) {}

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> out = runs;
        for (Run& run : out) {
            if (run.error_occurred) continue;
            // A ratio of spreads means nothing; only central values get one.
            const std::string& agg = run.aggregate_name;
            if (!agg.empty() && agg != "mean" && agg != "median") continue;
            auto bps = run.counters.find("bytes_per_second");
            if (bps == run.counters.end()) continue;
            const std::string& family = run.run_name.function_name;
            const auto slash = family.find('/');
            if (slash == std::string::npos) continue;
            const std::string algorithm = family.substr(0, slash);
            const std::string impl = family.substr(slash + 1);
            // Aggregates of repeated runs keep their own key, so that a mean
            // is set against a mean.
            const std::string key = algorithm + "|" + run.run_name.args + "|" + run.aggregate_name;
            if (impl == baseline) {
                rates_[key] = bps->second.value;
            } else if (auto base = rates_.find(key); base != rates_.end() && base->second > 0) {
                run.counters["vs_openssl"] = benchmark::Counter(bps->second.value / base->second);
            }
        }
        display_->ReportRuns(out);
    }

    void Finalize() override { display_->Finalize(); }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> display_;
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
