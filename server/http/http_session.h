#pragma once
// One accepted HTTP connection: reads its requests, answers them through the
// router (on the loop or a worker) and hands a WebSocket upgrade on.
#include "server/http/listener.h"
#include "server/http/refusal_log.h"

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace bw::http {

/// What the sessions of one listener share with it. Loop thread only, except
/// the in-flight counters of the lanes.
struct session_shared {
    session_shared(boost::asio::thread_pool& p, const router& r, upgrade_handler u, listener_limits lim,
                   integration_lane lane, integration_lane sign_in_lane, write_pacing pace)
        : pool(p),
          routes(r),
          upgrades(std::move(u)),
          limits(lim),
          integrations(lane),
          pacing(std::move(pace)),
          sign_ins(sign_in_lane) {}

    boost::asio::thread_pool& pool;
    const router& routes;
    upgrade_handler upgrades;
    listener_limits limits;
    integration_lane integrations;
    write_pacing pacing;
    std::atomic<std::size_t> integrations_in_flight{0};
    integration_lane sign_ins;
    std::atomic<std::size_t> sign_ins_in_flight{0};
    bool stopped = false;
    std::unordered_set<std::shared_ptr<boost::beast::tcp_stream>> open;  // the connections not handed over
    std::unordered_map<std::string, std::size_t> open_per_address;       // of `open`, by client address
    std::shared_ptr<const server_names> names;                           // null: any Host
    refusal_log refused_hosts;
    refusal_log refused_addresses;
    std::unordered_set<boost::asio::steady_timer*> pacing_waits;  // the timers of writes waiting for the screens

    /// Counts a connection of `ip` in `open` (and takes it out again).
    void opened(const std::shared_ptr<boost::beast::tcp_stream>& stream, const std::string& ip);
    void closed(const std::shared_ptr<boost::beast::tcp_stream>& stream, const std::string& ip);
};

class http_session {
public:
    http_session(std::shared_ptr<session_shared> shared, std::shared_ptr<boost::beast::tcp_stream> stream,
                 std::string remote_ip)
        : shared_(std::move(shared)), stream_(std::move(stream)), remote_ip_(std::move(remote_ip)) {}
    http_session(const http_session&) = delete;
    http_session& operator=(const http_session&) = delete;

    /// Serves requests on the loop until the peer leaves, an answer ends the
    /// connection, the listener stops or the socket is handed over; `self`
    /// keeps the session alive meanwhile.
    static boost::asio::awaitable<void> serve(std::shared_ptr<http_session> self);

private:
    boost::asio::awaitable<bool> answer(const response& res, unsigned version, bool keep_alive, bool head);
    boost::asio::awaitable<void> linger();
    boost::asio::awaitable<void> wait_while_backlogged();
    std::optional<response> refuse_host(const request& req);
    boost::asio::awaitable<response> run_on_lane(const dispatch_plan& plan, const request& req,
                                                 const integration_lane& lane, std::atomic<std::size_t>& in_flight,
                                                 response (*busy)());
    boost::asio::awaitable<response> run_on_worker(const dispatch_plan& plan, const request& req);
    void finish();

    std::shared_ptr<session_shared> shared_;
    std::shared_ptr<boost::beast::tcp_stream> stream_;
    std::string remote_ip_;
};

}  // namespace bw::http
