/*
 * Decides into how many parts a job is split and runs the numbered parts on a fixed set of
 * threads, the calling thread among them. Each call of run publishes the work under the mutex as a
 * new round, wakes the waiting threads, does its own share and returns once the others have
 * finished theirs.
 */
#include "convert/parts.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace paltex {

unsigned available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this process may run on, which can be fewer than are online; the
    // online count serves only when the call fails.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
    return static_cast<unsigned>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

unsigned parts_for(std::size_t pixel_count, std::size_t pixels_per_part) {
    const unsigned processors = std::min(available_processors(), MAX_PARTS);
    // Rounds down, so 100000 pixels at 40000 a part give 2; the inner maximum prevents a division
    // by zero.
    const std::size_t gaining = std::max<std::size_t>(1, pixel_count / std::max<std::size_t>(1, pixels_per_part));
    return static_cast<unsigned>(std::min<std::size_t>(processors, gaining));
}

unsigned resolve_parts(unsigned parts, std::size_t pixel_count, std::size_t pixels_per_part,
                       std::size_t most) {
    const std::size_t chosen = parts == AUTOMATIC_PARTS ? parts_for(pixel_count, pixels_per_part) : parts;
    return static_cast<unsigned>(std::clamp<std::size_t>(std::min(chosen, most), 1, MAX_PARTS));
}

PartRunner::PartRunner(unsigned parts) : parts_(std::clamp(parts, 1u, MAX_PARTS)) {
    const unsigned wanted = std::min(parts_, available_processors());
    for (unsigned t = 1; t < wanted; ++t) {
        try {
            threads_.emplace_back(&PartRunner::serve, this, t);
        } catch (const std::system_error&) {
            // Fewer threads are enough: the stride is taken from those that did start, so every
            // part still has an owner.
            break;
        }
    }
    const std::lock_guard lock(mutex_);
    thread_count_ = static_cast<unsigned>(1 + threads_.size());
}

PartRunner::~PartRunner() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void PartRunner::serve(unsigned thread) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(unsigned)>* work = nullptr;
        unsigned stride = 1;
        {
            std::unique_lock lock(mutex_);
            // The round number is part of the condition, so a thread that arrives after the
            // notification still sees the new round.
            start_.wait(lock, [&] { return stopping_ || round_ != seen; });
            if (stopping_) return;
            seen = round_;
            work = work_;
            stride = thread_count_;
        }
        // With 7 parts and a stride of 3, the caller takes 0, 3 and 6, thread 1 takes 1 and 4,
        // thread 2 takes 2 and 5.
        for (unsigned p = thread; p < parts_; p += stride) (*work)(p);
        const std::lock_guard lock(mutex_);
        if (--busy_ == 0) done_.notify_one();
    }
}

void PartRunner::run(const std::function<void(unsigned)>& work) {
    unsigned stride = 1;
    {
        const std::lock_guard lock(mutex_);
        stride = thread_count_;
        if (stride > 1) {
            work_ = &work;
            busy_ = stride - 1;
            ++round_;
        }
    }
    if (stride > 1) start_.notify_all();
    for (unsigned p = 0; p < parts_; p += stride) work(p);
    if (stride == 1) return;
    std::unique_lock lock(mutex_);
    // The threads hold a pointer to the caller's function, not a copy, hence the wait before
    // returning.
    done_.wait(lock, [&] { return busy_ == 0; });
}

}  // namespace paltex
