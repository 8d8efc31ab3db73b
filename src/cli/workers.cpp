/*
 * Threads draw item numbers from one shared counter and park each result in its item's slot, while
 * the calling thread empties the slots in order. The memory budget is separate, a byte count under
 * its own mutex.
 */
#include "cli/workers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "threads/threads.hpp"

namespace paltex {

void run_work(std::size_t count, unsigned workers,
              const std::function<WorkResult(std::size_t, unsigned)>& work,
              const std::function<void(std::size_t, const WorkResult&)>& report) {
    const auto wanted = static_cast<unsigned>(std::min<std::size_t>(workers, count));
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::optional<WorkResult>> results(count);
    std::atomic<std::size_t> next{0};
    const auto serve = [&](unsigned worker) {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            WorkResult result = work(i, worker);
            // Locked only after the work, so items overlap; the calling thread alone waits on
            // `done`, so one notification is enough.
            const std::lock_guard lock(mutex);
            results[i] = std::move(result);
            done.notify_one();
        }
    };
    std::vector<Thread> threads;
    threads.reserve(wanted);
    for (unsigned k = 0; wanted > 1 && k < wanted; ++k) {
        try {
            threads.emplace_back([&serve, k] { serve(k); }, WORKER_THREAD_STACK);
        } catch (const std::system_error&) {
            // Threads already started still drain the whole counter, so fewer of them lose no
            // items.
            break;
        }
    }
    if (threads.empty()) {
        for (std::size_t i = 0; i < count; ++i) report(i, work(i, 0));
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return results[i].has_value(); });
        const WorkResult result = std::move(*results[i]);
        results[i].reset();
        // Unlocked before reporting, so a slow report does not hold up workers storing results.
        lock.unlock();
        report(i, result);
    }
}

MemoryBudget::Share::Share(MemoryBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {
    std::unique_lock lock(budget_.mutex_);
    // With a total of 100 and 60 taken, a share of 50 waits until at most 50 remain.
    budget_.freed_.wait(lock, [&] { return budget_.taken_ == 0 || budget_.taken_ + bytes_ <= budget_.total_; });
    budget_.taken_ += bytes_;
}

MemoryBudget::Share::~Share() {
    {
        const std::lock_guard lock(budget_.mutex_);
        budget_.taken_ -= bytes_;
    }
    // Waiters need different amounts, so all recheck: a single one woken might still not fit.
    budget_.freed_.notify_all();
}

}  // namespace paltex
