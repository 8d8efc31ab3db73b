// The pixel pass split into parts, run on threads of their own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "threads/threads.hpp"

namespace paltex {

// A part count that leaves the choice to parts_for.
inline constexpr unsigned AUTOMATIC_PARTS = 0;
// The most parts a pass is split into.
inline constexpr unsigned MAX_PARTS = 256;

// The fewest pixels a part of a pass must have to pay for its thread, measured side by side
// on 1024 x 1024 to 4096 x 4096 pictures: with a built palette the parts' palettes are merged
// and their indices translated afterwards, so a part needs more pixels to gain than with a
// forced palette, whose table of answers the parts fill together.
inline constexpr std::size_t BUILT_PIXELS_PER_PART = 1024 * 1024;
inline constexpr std::size_t FORCED_PIXELS_PER_PART = 256 * 1024;
// A decoded picture's part writes its rows into fresh pages, which its thread meets first.
inline constexpr std::size_t DECODE_PIXELS_PER_PART = 256 * 1024;

// The processors this process may run on, at least 1: the affinity set it was given (a build
// that pins paltex to some processors is obeyed), else those online.
unsigned available_processors();

// The parts a pass over `pixel_count` pixels is split into: one for every `pixels_per_part`,
// at most one per processor, at least 1.
unsigned parts_for(std::size_t pixel_count, std::size_t pixels_per_part);

// `parts` unless it is AUTOMATIC_PARTS, then parts_for(pixel_count, pixels_per_part); never
// more than `most` or MAX_PARTS, and at least 1.
unsigned resolve_parts(unsigned parts, std::size_t pixel_count, std::size_t pixels_per_part,
                       std::size_t most);

// The first of the `n` things of part p when they are split into `parts` nearly equal runs;
// part_start(n, parts, parts) is n. With p at most MAX_PARTS and n below 2^48, n * p cannot
// overflow.
constexpr std::size_t part_start(std::size_t n, unsigned parts, unsigned p) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(n) * p / parts);
}

// Threads that run the steps of a pass split into parts: run(work) calls work(p) for every
// part, spread over the threads (the caller's among them), and returns when all are done, so
// the code between two runs sees every part finished. The threads are started once, for all
// the steps; where one cannot be started, the others take its parts. A part may throw
// (std::bad_alloc, Error for damaged data, anything): the other parts still run, and once
// every part has finished, run() throws what the lowest part that failed threw, whichever
// thread ran it and whenever, so that the failure told does not depend on the threads'
// timing. The runner is then ready for the next step.
//
// The destructor does not wait for the threads to end: they are told to and end on their
// own, while the conversion goes on (a thread's end costs the process a flush of every
// processor's address cache, as long again as a step of a large pass). They touch nothing but
// the state they share with the runner, which the last of them frees. On Windows the
// destructor waits for them: a part thread still on its way out when the process ends, its C
// runtime torn down, faults there, and the process ends as if it had crashed.
class PartRunner {
public:
    explicit PartRunner(unsigned parts);
    ~PartRunner();
    PartRunner(const PartRunner&) = delete;
    PartRunner& operator=(const PartRunner&) = delete;

    unsigned parts() const { return parts_; }
    void run(const std::function<void(unsigned)>& work);

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable start;
        std::condition_variable done;
        const std::function<void(unsigned)>* work = nullptr;
        std::uint64_t round = 0;
        unsigned busy = 0;
        unsigned thread_count = 1;  // the caller's and those started
        bool stopping = false;
        // What each part threw in the step under way, empty where it did not: a slot a part,
        // written by the thread that runs the part alone, read once every part has finished.
        std::vector<std::exception_ptr> failures;
    };
    // Runs the parts from `first` on, `stride` apart, each failure kept in its slot.
    static void run_parts(Shared& s, const std::function<void(unsigned)>& work, unsigned first, unsigned stride,
                          unsigned parts);
    static void serve(const std::shared_ptr<Shared>& shared, unsigned thread, unsigned parts);

    unsigned parts_;
    std::shared_ptr<Shared> shared_;
    std::vector<Thread> waited_;  // the threads the destructor waits for (Windows)
};

}  // namespace paltex
