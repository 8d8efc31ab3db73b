// Threads with stacks sized to what they run rather than the system's default (8 MiB on
// Linux), so that a limit on the address space (`ulimit -v`) that holds a conversion keeps
// holding it when raised: with default stacks, a higher limit lets more threads start, whose
// stacks then take the room the pictures needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace paltex {

// A part thread's work is a loop over rows with buffers of a few KiB.
inline constexpr std::size_t PART_THREAD_STACK = 256 * 1024;
// A worker converts whole pictures: a PNG decode, a palette builder's 64 KiB tables.
inline constexpr std::size_t WORKER_THREAD_STACK = 2 * 1024 * 1024;

class Thread {
public:
    // Starts `body` on a thread of its own with a stack of `stack_bytes` (at least the
    // system's least); throws std::system_error when it cannot be started.
    Thread(std::function<void()> body, std::size_t stack_bytes);
    // Waits for the thread, unless it was detached.
    ~Thread();
    Thread(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread& operator=(Thread&&) = delete;

    // Lets the thread end on its own.
    void detach();

private:
    std::uintptr_t handle_ = 0;  // a pthread_t: an integer or a pointer, whatever the system
    bool joinable_ = false;
};

}  // namespace paltex
