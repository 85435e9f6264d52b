#pragma once
// WebSocket connections over Boost.Beast, each with its own outbound queue.
#include "server/hub/client_protocol.h"
#include "server/http/listener.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace bw::hub {

/// What a WebSocket endpoint does with its connections (loop thread).
struct ws_handlers {
    std::function<void(const std::shared_ptr<ws_link>& link, const std::string& ip)> open;
    std::function<void(const std::shared_ptr<ws_link>& link, std::string_view text, message_done done)> text;
    std::function<void(const ws_link* link)> close;
    bool init_first = true;  // writes wait for send_first (the INIT snapshot)
};

struct ws_limits {
    std::size_t max_message = 64 * 1024;         // larger client frames end the connection
    std::size_t max_queued_messages = 512;       // a queue past either bound closes the connection
    std::size_t max_queued_bytes = 4 * 1024 * 1024;
    std::chrono::milliseconds write_stall{15000};  // a write without progress this long closes it
    std::chrono::seconds handshake_timeout{30};
};

/// Accepts upgraded sockets and keeps track of the live connections.
class ws_server {
public:
    explicit ws_server(ws_limits limits = {}) : limits_(limits) {}
    ~ws_server();

    /// Completes the handshake of `request` and runs the connection with `handlers`.
    void accept(boost::asio::ip::tcp::socket socket, http::upgrade_request request, std::string remote_ip,
                const ws_handlers& handlers);
    /// Loop thread: drops every live connection (server shutdown).
    void close_all();

    struct connection;

private:
    ws_limits limits_;
    std::vector<std::weak_ptr<connection>> live_;  // loop thread only
};

}  // namespace bw::hub
