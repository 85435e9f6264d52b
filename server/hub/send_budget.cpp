/*
 * Keeps a running total of queued bytes against a limit that grows with the connections. Additions
 * only touch an atomic; releases take the lock only when a waiter or the room listener may need
 * waking.
 */
#include "server/hub/send_budget.h"

#include <algorithm>

namespace bw::hub {

void send_budget::adjust(std::int64_t delta) {
    if (delta >= 0) {
        queued_.fetch_add(delta, std::memory_order_relaxed);
        return;
    }
    const std::int64_t after = queued_.fetch_add(delta, std::memory_order_relaxed) + delta;
    const auto limit_now = static_cast<std::int64_t>(limit());
    if (after >= limit_now) return;
    // With a limit of 262144, a release of 1000 that ends at 261500 started at 262500, so it made
    // room; one ending at 261000 did not.
    const bool made_room = after - delta >= limit_now;  // this release brought the budget below its limit
    if (!made_room && waiters_.load() == 0) return;
    mutex_lock lock(mutex_);
    room_.notify_all();
    if (made_room && room_listener_) room_listener_();
}

void send_budget::on_room(std::function<void()> listener) {
    mutex_lock lock(mutex_);
    room_listener_ = std::move(listener);
}

std::size_t send_budget::queued() const {
    return static_cast<std::size_t>(std::max<std::int64_t>(0, queued_.load(std::memory_order_relaxed)));
}

std::size_t send_budget::limit() const {
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(0, connections_.load(std::memory_order_relaxed)));
    // With the defaults, 100 connections give 400 KiB, while up to 64 stay at the 256 KiB floor.
    return std::max(limits_.at_least, n * limits_.per_connection);
}

bool send_budget::wait_for_room(std::chrono::milliseconds most) {
    if (!full()) return true;
    const auto deadline = std::chrono::steady_clock::now() + most;
    mutex_lock lock(mutex_);
    ++waiters_;
    // Short waits: a release that slips between the check and the wait is
    // picked up at the next one.
    while (full() && std::chrono::steady_clock::now() < deadline)
        lock.wait_for(room_, std::chrono::milliseconds(5));
    --waiters_;
    return !full();
}

}  // namespace bw::hub
