// Work items run side by side on worker threads, their results handed back in order.
//
// Threads in one process, not worker processes: a run of several pictures reads its inputs
// rather than mapping them (files/file_io.hpp), so no picture unmaps memory under the other
// threads, and a run of 1000 sprites takes as long as in processes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace paltex {

struct WorkResult {
    std::string text;   // for standard output
    std::string notes;  // for standard error
    int status = 0;
};

// Runs work(i, worker) for every i below `count` on up to `workers` threads, each taking the
// next item nobody has taken yet, and calls report(i, result) on the calling thread in the
// order of i, each as soon as it and those before it are done. `worker` numbers the thread,
// below min(workers, count): what a worker keeps between its items (caches a conversion
// fills as it goes) is its own. With one worker, or when no thread can be started, the items
// run on the calling thread one after another. `work` must not throw.
void run_work(std::size_t count, unsigned workers,
              const std::function<WorkResult(std::size_t, unsigned)>& work,
              const std::function<void(std::size_t, const WorkResult&)>& report);

// The memory the pictures of a run may take at once. A worker takes its picture's share before
// it reads the picture, waiting while that share does not fit beside the others' (a picture
// larger than the whole budget waits until it runs alone), and gives it back when done.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : total_(bytes) {}

    // A share, given back when it ends.
    class Share {
    public:
        Share(MemoryBudget& budget, std::uint64_t bytes);
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

    private:
        MemoryBudget& budget_;
        std::uint64_t bytes_;
    };

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t total_;
    std::uint64_t taken_ = 0;
};

}  // namespace paltex
