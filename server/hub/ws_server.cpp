#include "server/hub/ws_server.h"

#include "server/config/logging.h"
#include "server/hub/io_shard.h"
#include "server/hub/ws_connection.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace bw::hub {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::size_t default_io_threads() {
    if (const char* env = std::getenv("BW_IO_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1 && n <= 64) return static_cast<std::size_t>(n);
        logging::get("hub")->warn("BW_IO_THREADS={} is not a number from 1 to 64; using the default", env);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(hw == 0 ? 1 : hw, 1, 4);
}

ws_server::ws_server(net::io_context& loop, send_budget& budget, std::size_t io_threads, ws_limits limits)
    : loop_(loop), budget_(budget), limits_(limits) {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, io_threads); ++i)
        shards_.push_back(std::make_unique<io_shard>(budget_));
}

ws_server::~ws_server() = default;

void ws_server::accept(tcp::socket socket, http::upgrade_request request, std::string remote_ip,
                       const ws_handlers& handlers, std::shared_ptr<void> hold) {
    io_shard& home = *shards_[next_shard_++ % shards_.size()];
    boost::system::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) return;
    tcp::socket moved(home.io());
    moved.assign(protocol, socket.release(), ec);
    if (ec) return;
    auto conn = std::make_shared<ws_connection>(home, std::move(moved), loop_, limits_, handlers, std::move(remote_ip),
                                                std::move(hold));
    std::erase_if(live_, [](const auto& w) { return w.expired(); });
    live_.push_back(conn);
    net::post(home.io(), [conn, request = std::move(request)]() mutable { conn->run(std::move(request)); });
}

void ws_server::close_all() {
    for (const auto& weak : live_)
        if (auto conn = weak.lock()) conn->abort();
    live_.clear();
}

}  // namespace bw::hub
