#pragma once
// An event that is sent at most once per interval and always carries the
// newest state: requests within the interval fold into one send at its end.
#include <chrono>
#include <functional>
#include <memory>

namespace bw {
class event_loop;
}

namespace bw::hub {

/// Loop thread only.
class coalesced_event {
public:
    explicit coalesced_event(std::function<void()> send,
                             std::chrono::milliseconds interval = std::chrono::milliseconds(200))
        : send_(std::move(send)), interval_(interval) {}
    coalesced_event(const coalesced_event&) = delete;
    coalesced_event& operator=(const coalesced_event&) = delete;

    /// The loop later sends run on (null while stopped: requests then emit at once).
    void set_loop(event_loop* loop);
    /// The state changed: emit now, or once at the end of the current interval.
    void request();

private:
    std::function<void()> send_;
    std::chrono::milliseconds interval_;
    event_loop* loop_ = nullptr;
    std::chrono::steady_clock::time_point last_{};
    std::shared_ptr<bool> pending_;  // set while a send is scheduled on loop_
};

}  // namespace bw::hub
