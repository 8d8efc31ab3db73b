// Work run on worker threads: every item once, reported in order on the calling thread, and
// no worker number on two items at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cli/workers.hpp"

namespace paltex {
namespace {

// Each case feeds run_work two callbacks that leave evidence behind. The work callback, which may
// run on several threads at once, counts into atomics and returns a result made from its index.
// The report callback checks that result and appends the index to a plain vector. The totals are
// judged once run_work has returned.
TEST(RunWork, RunsEveryItemOnceAndReportsThemInOrder) {
    const struct {
        std::size_t count;
        unsigned workers;
    } cases[] = {{0, 4}, {1, 1}, {1, 8}, {7, 1}, {7, 3}, {100, 16}, {3, 16}};
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.count) + " items on " + std::to_string(c.workers);
        std::vector<std::atomic<int>> runs(c.count);
        // Indexed by worker number, so its size must be at least the largest worker count in the
        // table, 16.
        std::vector<std::atomic<bool>> busy(16);
        std::atomic<int> overlaps{0}, out_of_range{0};
        std::vector<std::size_t> reported;
        const std::thread::id caller = std::this_thread::get_id();
        bool reported_elsewhere = false;
        run_work(
            c.count, c.workers,
            [&](std::size_t i, unsigned worker) {
                // Three items on 16 workers allow only numbers 0 to 2. Returning early also keeps
                // the index into busy in range.
                if (worker >= std::min<std::size_t>(c.workers, c.count)) {
                    ++out_of_range;
                    return WorkResult{};
                }
                // exchange gives the previous value, so true means another item still holds this
                // number.
                if (busy[worker].exchange(true)) ++overlaps;
                ++runs[i];
                // Yielding while the flag is set gives an overlap more chance to show.
                std::this_thread::yield();
                busy[worker] = false;
                return WorkResult{"text " + std::to_string(i), "notes " + std::to_string(i), static_cast<int>(i % 2)};
            },
            [&](std::size_t i, const WorkResult& result) {
                if (std::this_thread::get_id() != caller) reported_elsewhere = true;
                EXPECT_EQ(result.text, "text " + std::to_string(i)) << what;
                EXPECT_EQ(result.notes, "notes " + std::to_string(i)) << what;
                EXPECT_EQ(result.status, static_cast<int>(i % 2)) << what;
                reported.push_back(i);
            });
        EXPECT_EQ(out_of_range, 0) << what;
        EXPECT_EQ(overlaps, 0) << what;
        EXPECT_FALSE(reported_elsewhere) << what;
        // ASSERT ends the test here on a mismatch, before the loop could read past the end of
        // reported.
        ASSERT_EQ(reported.size(), c.count) << what;
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(reported[i], i) << what;
            EXPECT_EQ(runs[i], 1) << what << ", item " << i;
        }
    }
}

}  // namespace
}  // namespace paltex
