/*
 * Chooses how many parts a pass is split into and runs them on helper threads that live through
 * all its steps. The constructor starts the helpers, which sleep in serve(); run() publishes a
 * step under the mutex by raising `round`, runs its own share as thread 0, then waits for `busy`
 * to fall to 0. The shared state holds one step at a time, so calls of run() on one runner must
 * not overlap.
 */
#include "threads/parts.hpp"

#ifndef PALTEX_NO_AFFINITY
#include <sched.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <system_error>
#include <thread>

#include "threads/threads.hpp"

namespace paltex {

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
// WebAssembly without threads (the web page, which must run without cross-origin isolation):
// one processor, so every pass is one part, run on the caller.
unsigned available_processors() { return 1; }
#else
unsigned available_processors() {
#ifdef PALTEX_NO_AFFINITY
    return std::max(std::thread::hardware_concurrency(), 1u);
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
    return static_cast<unsigned>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
#endif
}
#endif

unsigned parts_for(std::size_t pixel_count, std::size_t pixels_per_part) {
    const unsigned processors = std::min(available_processors(), MAX_PARTS);
    // Rounds down, so a short remainder gets no thread: 614400 pixels at 262144 a part give 2. The
    // inner max keeps a zero `pixels_per_part` from dividing by zero.
    const std::size_t gaining = std::max<std::size_t>(1, pixel_count / std::max<std::size_t>(1, pixels_per_part));
    return static_cast<unsigned>(std::min<std::size_t>(processors, gaining));
}

unsigned resolve_parts(unsigned parts, std::size_t pixel_count, std::size_t pixels_per_part,
                       std::size_t most) {
    const std::size_t chosen = parts == AUTOMATIC_PARTS ? parts_for(pixel_count, pixels_per_part) : parts;
    // An explicit count may exceed the processors; a `most` of 0 still gives 1.
    return static_cast<unsigned>(std::clamp<std::size_t>(std::min(chosen, most), 1, MAX_PARTS));
}

#ifdef _WIN32
constexpr bool WAIT_FOR_THREADS = true;
#else
constexpr bool WAIT_FOR_THREADS = false;
#endif

PartRunner::PartRunner(unsigned parts)
    : parts_(std::clamp(parts, 1u, MAX_PARTS)), shared_(std::make_shared<Shared>()) {
    shared_->failures.resize(parts_);  // before a step runs: a step allocates nothing of its own
    const unsigned wanted = std::min(parts_, available_processors());
    unsigned started = 0;
    if (WAIT_FOR_THREADS) waited_.reserve(wanted);
    for (unsigned t = 1; t < wanted; ++t) {
        try {
            // The thread holds its own reference to the shared state and never `this`, since a
            // detached one can outlive the runner.
            Thread thread([shared = shared_, t, parts = parts_] { serve(shared, t, parts); }, PART_THREAD_STACK);
            if (WAIT_FOR_THREADS) {
                waited_.push_back(std::move(thread));
            } else {
                thread.detach();
            }
            ++started;
        } catch (const std::system_error&) {
            // Stopping at the first failure keeps the thread numbers without gaps, as the stride
            // needs. With 8 parts and 2 helpers started, the stride is 3: parts 0, 3, 6 for the
            // caller, 1, 4, 7 and 2, 5 for the helpers.
            break;
        }
    }
    const std::lock_guard lock(shared_->mutex);
    shared_->thread_count = 1 + started;
}

PartRunner::~PartRunner() {
    {
        const std::lock_guard lock(shared_->mutex);
        // Set under the mutex, or a helper between its test and its sleep would miss the wake-up.
        shared_->stopping = true;
    }
    shared_->start.notify_all();
}

void PartRunner::serve(const std::shared_ptr<Shared>& shared, unsigned thread, unsigned parts) {
    Shared& s = *shared;
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(unsigned)>* work = nullptr;
        unsigned stride = 1;
        {
            std::unique_lock lock(s.mutex);
            // `round` is compared rather than the wake-up trusted, so a helper that first gets
            // here after run() has notified still takes its share.
            s.start.wait(lock, [&] { return s.stopping || s.round != seen; });
            if (s.stopping) return;
            seen = s.round;
            work = s.work;
            stride = s.thread_count;
        }
        run_parts(s, *work, thread, stride, parts);
        const std::lock_guard lock(s.mutex);
        if (--s.busy == 0) s.done.notify_one();
    }
}

void PartRunner::run_parts(Shared& s, const std::function<void(unsigned)>& work, unsigned first, unsigned stride,
                           unsigned parts) {
    for (unsigned p = first; p < parts; p += stride) {
        try {
            work(p);
        } catch (...) {
            // No lock is needed: each part has its own slot, and the later locked countdown of
            // `busy` makes the write visible to run().
            s.failures[p] = std::current_exception();  // the thrown object itself: nothing is allocated
        }
    }
}

void PartRunner::run(const std::function<void(unsigned)>& work) {
    Shared& s = *shared_;
    unsigned stride = 1;
    {
        const std::lock_guard lock(s.mutex);
        stride = s.thread_count;
        if (stride > 1) {
            s.work = &work;
            s.busy = stride - 1;
            ++s.round;
        }
    }
    if (stride > 1) s.start.notify_all();
    run_parts(s, work, 0, stride, parts_);
    if (stride > 1) {
        // Every helper is done with `work` and with this frame before run() leaves, by a
        // failure or not.
        std::unique_lock lock(s.mutex);
        s.done.wait(lock, [&] { return s.busy == 0; });
    }
    std::exception_ptr failure;
    for (std::exception_ptr& slot : s.failures) {
        if (slot && !failure) failure = std::move(slot);
        slot = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace paltex
