#pragma once
// The bytes queued for WebSocket clients across every connection, and the
// wait that makes producers slow down when the server falls behind.
#include "server/common/mutex_lock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace bw::hub {

/// Each connection counts its backlog up to `counted_per_connection`, so one
/// client that stops reading cannot hold back the others: the budget fills
/// only when many connections are behind. Any thread.
class send_budget {
public:
    struct limits {
        std::size_t counted_per_connection = 64 * 1024;
        std::size_t per_connection = 4 * 1024;  // the budget grows with the connections ...
        std::size_t at_least = 256 * 1024;      // ... from this floor
    };

    send_budget() : send_budget(limits{}) {}
    explicit send_budget(limits l) : limits_(l) {}
    send_budget(const send_budget&) = delete;
    send_budget& operator=(const send_budget&) = delete;

    /// A connection's counted backlog changed by `delta` bytes; wakes waiting
    /// producers once below the limit.
    void adjust(std::int64_t delta) EXCLUDES(mutex_);
    /// The share of a backlog of `bytes` that one connection counts.
    std::size_t counted(std::size_t bytes) const { return std::min(bytes, limits_.counted_per_connection); }
    std::size_t queued() const;

    void connection_opened() { connections_.fetch_add(1, std::memory_order_relaxed); }
    void connection_closed() { connections_.fetch_sub(1, std::memory_order_relaxed); }
    /// True while the queued bytes are at or above the limit.
    bool full() const { return queued() >= limit(); }
    /// Calls `listener` each time the budget goes from full to below its
    /// limit, on the thread whose release made room and under the budget's
    /// lock (so it must not call back into the budget); an empty function
    /// stops the calls.
    void on_room(std::function<void()> listener) EXCLUDES(mutex_);
    /// Blocks while the budget is full, at most `most`.
    /// Returns false when it gave up waiting.
    bool wait_for_room(std::chrono::milliseconds most) EXCLUDES(mutex_);
    std::size_t limit() const;

private:
    const limits limits_;
    std::atomic<std::int64_t> queued_{0};
    std::atomic<std::int64_t> connections_{0};
    std::atomic<int> waiters_{0};
    annotated_mutex mutex_;  // orders a release's notify against a waiter's check
    std::condition_variable room_;
    std::function<void()> room_listener_ GUARDED_BY(mutex_);
};

}  // namespace bw::hub
