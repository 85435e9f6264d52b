#pragma once
// The WebSocket server: upgraded sockets spread over a few I/O threads
// (io_shard), each connection (ws_connection) on one of them; the
// endpoint's handlers run on the server's loop.
#include "server/hub/client_protocol.h"
#include "server/http/listener.h"
#include "server/hub/io_threads.h"
#include "server/hub/ws_limits.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bw::hub {

class io_shard;
class ws_connection;

/// What a WebSocket endpoint does with its connections (loop thread).
struct ws_handlers {
    std::function<void(const std::shared_ptr<ws_link>& link, const std::string& ip)> open;
    std::function<void(const std::shared_ptr<ws_link>& link, std::string_view text, message_done done)> text;
    std::function<void(const ws_link* link)> close;
    bool init_first = true;  // writes wait for send_first (the INIT snapshot)
};


/// Accepts upgraded sockets and keeps track of the live connections.
class ws_server {
public:
    /// `loop` runs the handlers; `budget` counts the bytes queued.
    ws_server(boost::asio::io_context& loop, send_budget& budget, std::size_t io_threads = default_io_threads(),
              ws_limits limits = {});
    ~ws_server();
    ws_server(const ws_server&) = delete;
    ws_server& operator=(const ws_server&) = delete;

    /// Loop thread: completes the handshake of `request` on one of the I/O
    /// threads and runs the connection with `handlers`. The loop keeps
    /// running while the connection exists. `hold` (the admission's place)
    /// is let go when the socket closes.
    void accept(boost::asio::ip::tcp::socket socket, http::upgrade_request request, std::string remote_ip,
                const ws_handlers& handlers, std::shared_ptr<void> hold = nullptr);
    /// Loop thread: drops every live connection (server shutdown).
    void close_all();
    std::size_t io_threads() const { return shards_.size(); }

private:
    boost::asio::io_context& loop_;
    send_budget& budget_;
    ws_limits limits_;
    std::vector<std::unique_ptr<io_shard>> shards_;
    std::size_t next_shard_ = 0;
    std::vector<std::weak_ptr<ws_connection>> live_;  // loop thread only
};

}  // namespace bw::hub
