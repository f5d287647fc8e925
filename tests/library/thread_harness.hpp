// Many threads calling at once: the harness of the thread suites.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fxtest {

// What a call reports when its result is wrong; the harness adds the thread
// and the call.
using thread_failure = std::function<void(const std::string& what)>;

// Runs call(t, i, fail) for every call i below calls_per_thread on each of
// `threads` threads t, all at once, and expects that no call reported a
// failure; the first failure of each thread is shown.
template <class Call>
void run_on_threads(int threads, int calls_per_thread, Call call) {
    std::atomic<int> wrong{0};
    std::vector<std::string> first_error(static_cast<std::size_t>(threads));
    auto worker = [&](int t) {
        for (int i = 0; i < calls_per_thread; ++i) {
            const thread_failure fail = [&](const std::string& what) {
                ++wrong;
                auto& first = first_error[static_cast<std::size_t>(t)];
                if (first.empty())
                    first =
                        "thread " + std::to_string(t) + ", call " + std::to_string(i) + ": " + what;
            };
            call(t, i, fail);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker, t);
    for (auto& th : pool) th.join();

    EXPECT_EQ(wrong.load(), 0);
    for (const auto& e : first_error) EXPECT_TRUE(e.empty()) << e;
}

}  // namespace fxtest
