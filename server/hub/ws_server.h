#pragma once
// The WebSocket server: upgraded sockets spread over a few I/O threads
// (io_shard), each connection (ws_connection) on one of them; the
// endpoint's handlers run on the server's loop.
#include "server/http/listener.h"
#include "server/hub/io_threads.h"
#include "server/hub/ws_handlers.h"
#include "server/hub/ws_limits.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace bw::hub {

class io_shard;
class send_budget;
class ws_connection;

/// Accepts upgraded sockets and keeps track of the live connections.
class ws_server {
public:
    /// `loop` runs the handlers; `budget` counts the bytes queued.
    ws_server(boost::asio::io_context& loop, send_budget& budget, std::size_t io_threads = default_io_threads(),
              ws_limits limits = {});
    ~ws_server();
    ws_server(const ws_server&) = delete;
    ws_server& operator=(const ws_server&) = delete;

    /// Loop thread: completes the handshake of `upgrade` on one of the I/O
    /// threads and runs the connection with `handlers`, starting with the
    /// frames read ahead. The loop keeps running while the connection
    /// exists. The upgrade's hold is let go when the socket closes.
    void accept(http::upgraded_socket upgrade, const ws_handlers& handlers);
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
