#include "server/hub/coalesced_event.h"

#include "server/common/event_loop.h"

namespace bw::hub {

void coalesced_event::set_loop(event_loop* loop) {
    loop_ = loop;
    if (pending_) *pending_ = false;
    pending_.reset();  // a send scheduled on an earlier loop never runs
}

void coalesced_event::request() {
    if (pending_ && *pending_) return;  // the scheduled send will carry this change
    const auto now = std::chrono::steady_clock::now();
    if (!loop_ || now - last_ >= interval_) {
        last_ = now;
        send_();
        return;
    }
    auto pending = std::make_shared<bool>(true);
    pending_ = pending;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(last_ + interval_ - now);
    loop_->schedule(wait, [this, pending] {
        if (!*pending) return;
        *pending = false;
        last_ = std::chrono::steady_clock::now();
        send_();
    });
}

}  // namespace bw::hub
