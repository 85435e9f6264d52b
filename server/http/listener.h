#pragma once
// The HTTP/1.1 listener over Boost.Beast: accepts connections and serves each
// in an http_session.
#include "server/http/router.h"
#include "server/http/server_names.h"

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace bw::http {

using upgrade_request = boost::beast::http::request<boost::beast::http::string_body>;

/// The outcome of admitting a WebSocket upgrade: a refusal to answer, or a
/// hold on the place the socket takes, kept for as long as the socket lives.
struct upgrade_admission {
    std::optional<response> refusal;
    std::shared_ptr<void> hold;
};

/// A socket whose request asks for a WebSocket, as the session hands it on.
struct upgraded_socket {
    boost::asio::ip::tcp::socket socket;
    upgrade_request request;
    std::string read_ahead;      // bytes the client sent after the request (its first frames, say)
    std::string remote_ip;
    std::shared_ptr<void> hold;  // from `admit`, kept for as long as the socket lives
};

/// Takes over accepted sockets whose request asks for a WebSocket on a path
/// that `accepts` names; other upgrade requests are answered as plain HTTP.
struct upgrade_handler {
    std::function<bool(std::string_view path)> accepts;
    /// A refusal answered instead of upgrading, or the hold to hand to `take` (loop thread).
    std::function<upgrade_admission(const request& req)> admit;
    /// Loop thread: the socket is the handler's from now on.
    std::function<void(upgraded_socket upgrade)> take;
};

/// The router's view of a parsed request.
request request_from(const upgrade_request& in, const std::string& remote_ip);

struct listener_limits {
    std::size_t body_limit = 1024 * 1024;      // larger bodies: 413
    std::size_t header_limit = 16 * 1024;      // larger headers: 431
    std::chrono::seconds read_timeout{30};     // a request must arrive whole within this
    std::chrono::seconds idle_timeout{60};     // keep-alive connections idle longer are closed
    std::chrono::seconds write_timeout{30};
    std::size_t max_connections = 1024;       // HTTP connections at once; beyond: 503 and closed
    std::size_t max_per_address = 32;         // from one client address; beyond: 503 and closed
    bool loopback_exempt = true;              // the per-address cap spares 127.0.0.1 and ::1
};

/// True when connections from `ip` are spared the per-address caps.
bool exempt_from_address_cap(const std::string& ip, bool loopback_exempt);

/// The workers of integration routes and how many of their requests may be
/// in flight at once (running or waiting); beyond that they are answered 503.
/// Without a pool they share the general workers.
struct integration_lane {
    boost::asio::thread_pool* pool = nullptr;
    std::size_t limit = 0;
};

/// Requests that change state wait, without holding a thread, while
/// `backlogged` says the screens are behind (at most `most`, then they run
/// anyway): the writer answers later instead of any screen being dropped.
/// They look again every `recheck`, or at once on `http_server::writes_may_go`.
/// Reads never wait.
struct write_pacing {
    std::function<bool()> backlogged;  // loop thread
    std::chrono::milliseconds most{30000};
    std::chrono::milliseconds recheck{5};
};

/// The answer to an integration request beyond the lane's limit.
response integration_busy();
/// The answer to a sign-in beyond the sign-in lane's limit.
response sign_in_busy();

class http_server {
public:
    http_server(boost::asio::io_context& loop, boost::asio::thread_pool& pool, const router& routes,
                upgrade_handler upgrades = {}, listener_limits limits = {}, integration_lane lane = {},
                integration_lane sign_ins = {}, write_pacing pacing = {});
    ~http_server();
    http_server(const http_server&) = delete;
    http_server& operator=(const http_server&) = delete;

    /// Before start(): the names a request's Host header must carry (none:
    /// every Host is taken).
    void set_names(std::shared_ptr<const server_names> names);
    /// Binds and listens; throws std::system_error (port in use, ...).
    void listen(const std::string& address, std::uint16_t port);
    /// The bound port (useful after listening on port 0).
    std::uint16_t port() const;
    /// Starts accepting on the loop.
    void start();
    /// Any thread: the screens have caught up; writes waiting for them look
    /// again now instead of at their next recheck.
    void writes_may_go();
    /// Loop thread: stops accepting and closes every open HTTP connection.
    void stop();

private:
    struct impl;
    std::shared_ptr<impl> impl_;
};

}  // namespace bw::http
