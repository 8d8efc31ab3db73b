/*
 * Wraps a pthread so that its stack size can be chosen. The constructor hands the body over on the
 * heap, run_body takes it up on the new thread, and the joinable flag decides whether the
 * destructor still has to wait.
 */
#include "threads/threads.hpp"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <system_error>
#include <utility>

namespace paltex {

namespace {

// The least stack a thread may have; Windows' pthreads name none (a thread there takes at
// least one 64 KiB allocation unit).
std::size_t least_stack() {
#ifdef PTHREAD_STACK_MIN
    return PTHREAD_STACK_MIN;
#else
    return 64 * 1024;
#endif
}

void* run_body(void* body) {
    // Owning the body here frees it when the thread's work ends, after the constructor has given
    // it up.
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

}  // namespace

Thread::Thread(std::function<void()> body, std::size_t stack_bytes) {
    static_assert(sizeof(pthread_t) <= sizeof handle_);
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) throw std::system_error(error, std::generic_category());
    pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stack_bytes, least_stack()));
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread{};
    const int error = pthread_create(&thread, &attributes, run_body, owned.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) throw std::system_error(error, std::generic_category());
    // Released only after a successful start: had pthread_create failed, the throw above would
    // leave the body to be freed here.
    owned.release();  // the thread's now
    handle_ = static_cast<std::uintptr_t>(thread);
    joinable_ = true;
}

// Clearing the source's flag leaves one object to join or detach the thread, so moving into a
// vector does not join it twice.
Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

Thread::~Thread() {
    if (joinable_) pthread_join(static_cast<pthread_t>(handle_), nullptr);
}

void Thread::detach() {
    if (joinable_) pthread_detach(static_cast<pthread_t>(handle_));
    joinable_ = false;
}

}  // namespace paltex
