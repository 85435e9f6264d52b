/*
 * Gives each upgraded socket to the next shard in turn and starts its connection on that shard's
 * I/O thread. accept and close_all share live_ without a lock, so both must stay on one thread.
 * Its weak pointers do not keep ended connections alive.
 */
#include "server/hub/ws_server.h"

#include "server/hub/io_shard.h"
#include "server/hub/ws_connection.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace bw::hub {

namespace net = boost::asio;
using tcp = net::ip::tcp;

ws_server::ws_server(net::io_context& loop, send_budget& budget, std::size_t io_threads, ws_limits limits)
    : loop_(loop), budget_(budget), limits_(limits) {
    // At least one shard, since accept takes a remainder by their number.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, io_threads); ++i)
        shards_.push_back(std::make_unique<io_shard>(budget_));
}

ws_server::~ws_server() = default;

void ws_server::accept(http::upgraded_socket upgrade, const ws_handlers& handlers) {
    io_shard& home = *shards_[next_shard_++ % shards_.size()];
    boost::system::error_code ec;
    // Read before release(), which leaves the socket without a descriptor to ask.
    const auto protocol = upgrade.socket.local_endpoint(ec).protocol();
    if (ec) return;
    tcp::socket moved(home.io());
    moved.assign(protocol, upgrade.socket.release(), ec);
    if (ec) return;
    auto conn = std::make_shared<ws_connection>(home, std::move(moved), loop_, limits_, handlers,
                                                std::move(upgrade.remote_ip), std::move(upgrade.hold));
    std::erase_if(live_, [](const auto& w) { return w.expired(); });
    live_.push_back(conn);
    // The captured conn keeps the connection alive until run holds its own reference.
    net::post(home.io(), [conn, request = std::move(upgrade.request), read_ahead = std::move(upgrade.read_ahead)]() mutable {
        conn->run(std::move(request), read_ahead);
    });
}

// abort only posts the end, so sockets may still be open on return.
void ws_server::close_all() {
    for (const auto& weak : live_)
        if (auto conn = weak.lock()) conn->abort();
    live_.clear();
}

}  // namespace bw::hub
