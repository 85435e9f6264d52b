#pragma once
// The limits every WebSocket connection is held to.
#include <chrono>
#include <cstddef>

namespace bw::hub {

struct ws_limits {
    std::size_t max_message = 64 * 1024;  // larger client messages close the connection (1009)
    // A connection is closed as stalled when its backlog passes this, or
    // when its writes make no progress for `write_stall`.
    std::size_t max_queued_bytes = 4 * 1024 * 1024;
    std::chrono::milliseconds write_stall{15000};
    std::chrono::seconds handshake_timeout{30};
    std::chrono::seconds close_timeout{5};  // wait for the client's answer to our close
};

}  // namespace bw::hub
