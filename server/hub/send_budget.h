#pragma once
// The bytes queued for WebSocket clients across every connection, and the
// wait that makes producers slow down when the server falls behind.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace bw::hub {

/// Any thread.
class send_budget {
public:
    explicit send_budget(std::size_t limit = 64 * 1024 * 1024) : limit_(limit) {}
    send_budget(const send_budget&) = delete;
    send_budget& operator=(const send_budget&) = delete;

    void add(std::size_t bytes) { queued_.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed); }
    /// Bytes written or discarded; wakes waiting producers once below the limit.
    void release(std::size_t bytes);
    std::size_t queued() const;

    void connection_opened() { connections_.fetch_add(1, std::memory_order_relaxed); }
    void connection_closed() { connections_.fetch_sub(1, std::memory_order_relaxed); }
    /// The mean backlog of the other open connections, given one's own.
    std::size_t mean_backlog_except(std::size_t own) const;

    /// Blocks while the queued bytes are at or above the limit, at most `most`.
    /// Returns false when it gave up waiting.
    bool wait_for_room(std::chrono::milliseconds most);
    std::size_t limit() const { return limit_; }

private:
    const std::size_t limit_;
    std::atomic<std::int64_t> queued_{0};
    std::atomic<std::int64_t> connections_{0};
    std::atomic<int> waiters_{0};
    std::mutex mutex_;
    std::condition_variable room_;
};

}  // namespace bw::hub
