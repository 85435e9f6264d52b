/*
 * Counts failures per address in fixed windows that open at the first failure; later failures do
 * not extend them.
 */
#include "server/api/address_throttle.h"

namespace bw::api {

namespace {

constexpr auto WINDOW = std::chrono::seconds(address_throttle::ADDRESS_WINDOW_SECS);

}  // namespace

double address_throttle::locked_for(const std::string& address, steady_point now) const {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(address);
    if (it == windows_.end() || it->second.fails < ADDRESS_MAX_FAILS) return 0;
    // With the first failure at 0 s and the 20th at 15 s, this gives 45 at 15 s and 0 from 60 s
    // on.
    const double remaining = std::chrono::duration<double>(it->second.start + WINDOW - now).count();
    return remaining > 0 ? remaining : 0;
}

void address_throttle::fail(const std::string& address, steady_point now) {
    std::lock_guard lock(mutex_);
    auto [it, created] = windows_.try_emplace(address);
    window& w = it->second;
    if (created || now - w.start >= WINDOW) w = window{now, 0};
    ++w.fails;
    // Only a new address can grow the table, so the full sweep is not run for repeat failures.
    if (created && windows_.size() > ADDRESS_LIMIT) prune(now);
}

std::size_t address_throttle::size() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
}

void address_throttle::clear() {
    std::lock_guard lock(mutex_);
    windows_.clear();
}

void address_throttle::prune(steady_point now) {
    std::erase_if(windows_, [now](const auto& entry) { return now - entry.second.start >= WINDOW; });
}

}  // namespace bw::api
