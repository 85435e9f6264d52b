#pragma once
// One I/O thread and what the WebSocket connections living on it share.
#include "server/hub/send_budget.h"
#include "server/hub/ws_link.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <memory>
#include <thread>
#include <vector>

namespace bw::hub {

class ws_connection;

/// Runs its own io_context on its own thread. Only one of its connections
/// runs at a time, so they share one read buffer and the scratch list of a
/// gather write. Writes are batched: a connection that has frames to send
/// asks for a flush, and every connection that asked is flushed once after
/// the deliveries already waiting on this thread, so a thread that falls
/// behind writes several frames per system call instead of one.
class io_shard final : public link_group {
public:
    static constexpr std::size_t max_gather_frames = 64;  // buffers in one gather write

    explicit io_shard(send_budget& budget);
    ~io_shard() override;
    io_shard(const io_shard&) = delete;
    io_shard& operator=(const io_shard&) = delete;

    /// Loop thread: hands `message` to every connection of `members` (all on
    /// this shard); counted in the budget while in transit.
    void deliver(const payload& message, std::shared_ptr<const link_list> members) override;

    /// I/O thread: `connection` has frames to write; it is flushed in the
    /// next flush pass.
    void want_flush(std::shared_ptr<ws_connection> connection);

    boost::asio::io_context& io() { return io_; }
    send_budget& budget() { return budget_; }
    std::array<char, 64 * 1024>& read_buffer() { return read_buffer_; }
    std::vector<boost::asio::const_buffer>& gather() { return gather_; }

private:
    void flush_pass();

    send_budget& budget_;
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::array<char, 64 * 1024> read_buffer_;
    std::vector<boost::asio::const_buffer> gather_;
    std::vector<std::shared_ptr<ws_connection>> to_flush_;  // I/O thread
    std::vector<std::shared_ptr<ws_connection>> flushing_;  // the pass running now
    bool pass_posted_ = false;
    std::thread thread_;
};

}  // namespace bw::hub
