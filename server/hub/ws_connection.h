#pragma once
// One WebSocket connection: its socket and frame reader on an I/O thread,
// its queue of shared, pre-built frames, and its link to the endpoint's
// handlers on the server's loop.
#include "server/http/listener.h"
#include "server/hub/io_shard.h"
#include "server/hub/ws_frame_reader.h"
#include "server/hub/ws_handlers.h"
#include "server/hub/ws_limits.h"
#include "server/hub/ws_link.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bw::hub {

/// Where a connection is in its life, as its I/O thread sees it.
enum class ws_state : std::uint8_t {
    handshake,      // the upgrade is being answered
    awaiting_init,  // open; queued frames wait for the first message (INIT)
    open,
    closing,        // our close frame is queued; the client may still send
    answering,      // the client closed (or broke the protocol); our close is queued, nothing more is read
    close_sent,     // our close is written; waiting for the client's
    ended,          // the socket is closed
};

class ws_connection final : public ws_link, public std::enable_shared_from_this<ws_connection> {
public:
    ws_connection(io_shard& home, boost::asio::ip::tcp::socket socket, boost::asio::io_context& loop,
                  const ws_limits& limits, ws_handlers handlers, std::string remote_ip,
                  std::shared_ptr<void> hold = nullptr);

    // Any thread.
    bool send(payload message) override;
    void send_first(payload message) override;
    /// Off the loop thread, the close is posted to the loop.
    void close(int code, std::string_view reason = {}) override;
    link_group* group() override { return &home_; }
    /// Drops the connection at once (shutdown).
    void abort();

    // I/O thread.
    /// Answers the upgrade `request`, then reads and writes until the end;
    /// `read_ahead` (what the client sent behind its request) is read first.
    void run(http::upgrade_request request, std::string_view read_ahead);
    /// Queues a message behind those queued and asks the shard for a flush.
    void enqueue(const payload& message) override;
    /// Writes as much of the queue as the socket takes, in gather writes.
    void flush();

private:
    // Loop thread.
    void close_on_loop(int code, std::string_view reason);
    void opened_on_loop();
    void text_on_loop(const std::string& text);
    void release();

    // I/O thread.
    void accepted();
    void wait_readable();
    void read_available();
    void process_input();
    void peer_closed(std::uint16_t code);
    void resume_reading();
    void enqueue_first(const payload& message);
    void queue_control(payload message);
    void request_flush();
    void grow(std::size_t bytes);
    void shrink(std::size_t bytes);
    void recount();
    void drop_unsent(replace_key key);
    void begin_close(std::uint16_t code, ws_state next, std::string_view reason = {});
    void consume(std::size_t n);
    void close_written();
    void wait_writable();
    void arm_timer(std::chrono::milliseconds after);
    void compact();
    void finish();

    bool accepts_messages() const {
        return state_ == ws_state::handshake || state_ == ws_state::awaiting_init || state_ == ws_state::open;
    }
    bool writes_allowed() const {
        return state_ == ws_state::open || state_ == ws_state::closing || state_ == ws_state::answering;
    }
    std::size_t first_unstarted() const { return head_ + (head_written_ > 0 ? 1 : 0); }

    io_shard& home_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;  // write stall, or the wait for the client's close
    std::unique_ptr<boost::beast::websocket::stream<boost::asio::ip::tcp::socket&>> handshake_;
    ws_frame_reader reader_;
    boost::asio::io_context& loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> loop_work_;  // the loop outlives us
    const ws_limits& limits_;
    ws_handlers handlers_;
    std::string ip_;
    std::shared_ptr<void> hold_;  // the admission's place; I/O thread, let go when the socket closes

    // I/O thread: the state, the queue and the operations outstanding.
    ws_state state_ = ws_state::handshake;
    std::vector<payload> queue_;    // frames from `head_` on are unwritten
    std::size_t head_ = 0;
    std::size_t head_written_ = 0;  // bytes of queue_[head_] already written
    std::size_t backlog_ = 0;       // bytes not yet written
    std::size_t counted_share_ = 0; // the part of the backlog counted in the budget
    payload close_frame_;           // our close frame, once queued
    bool waiting_read_ = false;
    bool waiting_write_ = false;
    bool reading_paused_ = false;   // a message is with the endpoint
    bool flush_requested_ = false;  // in the shard's next flush pass

    std::atomic<bool> gone_{false};  // any thread: closed or closing, sends are refused

    // Loop thread.
    bool opened_ = false;
    bool released_ = false;
};

}  // namespace bw::hub
