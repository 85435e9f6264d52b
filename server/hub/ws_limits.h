#pragma once
// The limits every WebSocket connection is held to.
#include <chrono>
#include <cstddef>

namespace bw::hub {

/// Largest client message taken on /ws: REGISTER and PING need a few hundred
/// bytes, a CHAT_MESSAGE of the web client's 2,000 characters about 6 KiB.
inline constexpr std::size_t MAX_CLIENT_MESSAGE = 8 * 1024;

struct ws_limits {
    std::size_t max_message = MAX_CLIENT_MESSAGE;  // larger client messages close the connection (1009)
    // A connection is closed as stalled when its backlog passes this, or
    // when its writes make no progress for `write_stall`.
    std::size_t max_queued_bytes = 4 * 1024 * 1024;
    std::chrono::milliseconds write_stall{15000};
    std::chrono::seconds handshake_timeout{30};
    std::chrono::seconds close_timeout{5};  // wait for the client's answer to our close
};

}  // namespace bw::hub
