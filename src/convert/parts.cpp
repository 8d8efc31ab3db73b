#include "convert/parts.hpp"

#include <algorithm>
#include <system_error>

namespace paltex {

unsigned parts_for(std::size_t pixel_count, std::size_t pixels_per_part) {
    const unsigned processors = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_PARTS);
    const std::size_t gaining = std::max<std::size_t>(1, pixel_count / std::max<std::size_t>(1, pixels_per_part));
    return static_cast<unsigned>(std::min<std::size_t>(processors, gaining));
}

unsigned resolve_parts(unsigned parts, std::size_t pixel_count, std::size_t pixels_per_part,
                       std::size_t most) {
    const std::size_t chosen = parts == AUTOMATIC_PARTS ? parts_for(pixel_count, pixels_per_part) : parts;
    return static_cast<unsigned>(std::clamp<std::size_t>(std::min(chosen, most), 1, MAX_PARTS));
}

PartRunner::PartRunner(unsigned parts) : parts_(std::clamp(parts, 1u, MAX_PARTS)) {
    const unsigned wanted = std::min(parts_, std::max(1u, std::thread::hardware_concurrency()));
    threads_.reserve(wanted - 1);
    for (unsigned t = 1; t < wanted; ++t) {
        try {
            threads_.emplace_back(&PartRunner::serve, this, t);
        } catch (const std::system_error&) {
            break;
        }
    }
    const std::lock_guard lock(mutex_);
    thread_count_ = 1 + static_cast<unsigned>(threads_.size());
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
            start_.wait(lock, [&] { return stopping_ || round_ != seen; });
            if (stopping_) return;
            seen = round_;
            work = work_;
            stride = thread_count_;
        }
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
    done_.wait(lock, [&] { return busy_ == 0; });
}

}  // namespace paltex
