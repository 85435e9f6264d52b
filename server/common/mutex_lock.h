#pragma once
// The scoped lock of bw::annotated_mutex, with the condition-variable waits
// that release it meanwhile.
#include "server/common/annotated_mutex.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace bw {

/// Holds the mutex from construction to destruction, apart from an explicit
/// unlock() ... lock() stretch and the waits. Write a wait's condition as a
/// loop around wait(): the analysis does not see the lock inside a predicate.
class SCOPED_CAPABILITY mutex_lock {
public:
    explicit mutex_lock(annotated_mutex& m) ACQUIRE(m) : lock_(m.mutex_) {}
    ~mutex_lock() RELEASE() {}
    mutex_lock(const mutex_lock&) = delete;
    mutex_lock& operator=(const mutex_lock&) = delete;

    void unlock() RELEASE() { lock_.unlock(); }
    void lock() ACQUIRE() { lock_.lock(); }

    /// Blocks until `cv` is notified (or wakes spuriously); the mutex is held again on return.
    void wait(std::condition_variable& cv) { cv.wait(lock_); }
    /// As wait(), at most `most`.
    template <class Rep, class Period>
    std::cv_status wait_for(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& most) {
        return cv.wait_for(lock_, most);
    }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace bw
