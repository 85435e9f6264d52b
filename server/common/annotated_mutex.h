#pragma once
// A std::mutex that the thread-safety analysis knows as a capability.
#include "server/common/thread_annotations.h"

#include <mutex>

namespace bw {

class mutex_lock;

/// Lock it through bw::mutex_lock; lock() and unlock() are there for the
/// rare hand-over-hand case.
class CAPABILITY("mutex") annotated_mutex {
public:
    annotated_mutex() = default;
    annotated_mutex(const annotated_mutex&) = delete;
    annotated_mutex& operator=(const annotated_mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    friend class mutex_lock;
    std::mutex mutex_;
};

}  // namespace bw
