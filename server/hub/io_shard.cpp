#include "server/hub/io_shard.h"

#include "server/hub/ws_connection.h"

#include <boost/asio/post.hpp>

namespace bw::hub {

namespace net = boost::asio;

io_shard::io_shard(send_budget& budget) : budget_(budget), work_(net::make_work_guard(io_)) {
    gather_.reserve(max_gather_frames);
    thread_ = std::thread([this] { io_.run(); });
}

io_shard::~io_shard() {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

void io_shard::deliver(const payload& message, std::shared_ptr<const link_list> members) {
    // Counted while in transit to this thread, then by each connection for its share.
    const auto in_transit = static_cast<std::int64_t>(message->bytes.size() * members->size());
    budget_.adjust(in_transit);
    net::post(io_, [this, message, members = std::move(members), in_transit] {
        budget_.adjust(-in_transit);
        for (const auto& link : *members) link->enqueue(message);
    });
}

void io_shard::want_flush(std::shared_ptr<ws_connection> connection) {
    to_flush_.push_back(std::move(connection));
    if (pass_posted_) return;
    pass_posted_ = true;
    net::post(io_, [this] { flush_pass(); });
}

// Runs after the deliveries that were waiting when the first flush was asked
// for, so each connection writes all of their frames at once.
void io_shard::flush_pass() {
    pass_posted_ = false;
    flushing_.swap(to_flush_);
    for (const auto& connection : flushing_) connection->flush();
    flushing_.clear();
}

}  // namespace bw::hub
