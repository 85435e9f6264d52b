#include "server/hub/send_budget.h"

#include <algorithm>

namespace bw::hub {

void send_budget::release(std::size_t bytes) {
    const auto n = static_cast<std::int64_t>(bytes);
    const std::int64_t before = queued_.fetch_sub(n, std::memory_order_relaxed);
    const auto limit = static_cast<std::int64_t>(limit_);
    if (before >= limit && before - n < limit && waiters_.load() > 0) {
        std::lock_guard lock(mutex_);
        room_.notify_all();
    }
}

std::size_t send_budget::queued() const {
    return static_cast<std::size_t>(std::max<std::int64_t>(0, queued_.load(std::memory_order_relaxed)));
}

std::size_t send_budget::mean_backlog_except(std::size_t own) const {
    const std::int64_t others = connections_.load(std::memory_order_relaxed) - 1;
    const std::size_t total = queued();
    if (others <= 0 || total <= own) return 0;
    return (total - own) / static_cast<std::size_t>(others);
}

bool send_budget::wait_for_room(std::chrono::milliseconds most) {
    if (queued() < limit_) return true;
    const auto deadline = std::chrono::steady_clock::now() + most;
    std::unique_lock lock(mutex_);
    ++waiters_;
    // Short waits: a release that slips between the check and the wait is
    // picked up at the next one.
    while (queued() >= limit_ && std::chrono::steady_clock::now() < deadline)
        room_.wait_for(lock, std::chrono::milliseconds(20));
    --waiters_;
    return queued() < limit_;
}

}  // namespace bw::hub
