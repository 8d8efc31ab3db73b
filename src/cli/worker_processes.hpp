// Work items run side by side in worker processes, their results handed back in order.
//
// Processes rather than threads: a conversion maps and unmaps memory for every file, and in a
// process of many threads each unmapping stops all the others to flush their address
// translations, which costs more than the conversions themselves.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace paltex {

struct WorkResult {
    std::string text;   // for standard output
    std::string notes;  // for standard error
    int status = 0;
};

// Runs work(i) for every i below `count` on up to `workers` processes, each taking the next
// item nobody has taken yet, and calls report(i, result) in the order of i, each as soon as it
// and those before it are done. With one worker, or when no process can be started, the items
// run here one after another. An item whose process ended before handing its result back is
// reported with `lost(i)`.
void run_work(std::size_t count, unsigned workers, const std::function<WorkResult(std::size_t)>& work,
              const std::function<WorkResult(std::size_t)>& lost,
              const std::function<void(std::size_t, const WorkResult&)>& report);

}  // namespace paltex
