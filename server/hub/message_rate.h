#pragma once
// How fast one connection sends the messages that cost a broadcast or a write.
#include "server/common/clock.h"

namespace bw::hub {

/// Counts one connection's REGISTER and CHAT_MESSAGE messages. Loop thread only.
class message_rate {
public:
    static constexpr int PER_SECOND = 20;

    /// Counts a message sent at `now`; false when it is one more than
    /// PER_SECOND within the second that began with the window's first.
    bool allow(steady_point now);

private:
    steady_point window_start_{};
    int count_ = 0;
};

}  // namespace bw::hub
