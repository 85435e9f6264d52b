#include "server/hub/ws_connection.h"

#include "server/config/logging.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>

namespace bw::hub {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr std::uint8_t OP_CLOSE = 0x8, OP_PONG = 0xA;
constexpr std::size_t GATHER_BYTES = 64 * 1024;  // one gather write takes at most this much

const auto& log() {
    static const auto logger = logging::get("hub");
    return logger;
}

payload close_frame(std::uint16_t code, std::string_view reason) {
    if (code == 1005) return make_frame(OP_CLOSE, {});  // the client sent no code: answer with none
    std::string body{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    body.append(reason.substr(0, 123));  // a control frame carries at most 125 bytes
    return make_frame(OP_CLOSE, body);
}

}  // namespace

ws_connection::ws_connection(io_shard& home, tcp::socket socket, net::io_context& loop, const ws_limits& limits,
                             ws_handlers handlers, std::string remote_ip, std::shared_ptr<void> hold)
    : home_(home),
      socket_(std::move(socket)),
      timer_(home.io()),
      reader_(limits.max_message),
      loop_(loop),
      loop_work_(net::make_work_guard(loop)),
      limits_(limits),
      handlers_(std::move(handlers)),
      ip_(std::move(remote_ip)),
      hold_(std::move(hold)) {}

// ---- Any thread -------------------------------------------------------------

bool ws_connection::send(payload message) {
    if (gone_) return false;
    home_.budget().adjust(static_cast<std::int64_t>(message->bytes.size()));  // in transit to the I/O thread
    net::post(home_.io(), [self = shared_from_this(), message = std::move(message)] {
        self->home_.budget().adjust(-static_cast<std::int64_t>(message->bytes.size()));
        self->enqueue(message);
    });
    return true;
}

void ws_connection::send_first(payload message) {
    if (gone_) return;
    net::post(home_.io(), [self = shared_from_this(), message = std::move(message)] { self->enqueue_first(message); });
}

void ws_connection::close(int code, std::string_view reason) {
    if (loop_.get_executor().running_in_this_thread()) return close_on_loop(code, reason);
    net::post(loop_, [self = shared_from_this(), code, reason = std::string(reason)] { self->close_on_loop(code, reason); });
}

void ws_connection::abort() {
    gone_ = true;
    net::post(home_.io(), [self = shared_from_this()] { self->finish(); });
}

// ---- Loop thread ------------------------------------------------------------

void ws_connection::close_on_loop(int code, std::string_view reason) {
    if (gone_) return;
    gone_ = true;
    release();  // the entry goes at once, not after the peer answers the close
    net::post(home_.io(), [self = shared_from_this(), code, reason = std::string(reason)] {
        self->begin_close(static_cast<std::uint16_t>(code), ws_state::closing, reason);
    });
}

void ws_connection::opened_on_loop() {
    opened_ = true;
    handlers_.open(shared_from_this(), ip_);
}

// Hands one message to the endpoint; a failure there ends this connection, never the loop.
void ws_connection::text_on_loop(const std::string& text) {
    if (released_) return;
    try {
        handlers_.text(shared_from_this(), text, [weak = weak_from_this()](bool keep_open) {
            auto self = weak.lock();
            if (!self) return;
            if (!keep_open) return self->close(1003);
            net::post(self->home_.io(), [self] { self->resume_reading(); });
        });
    } catch (const std::exception& e) {
        log()->error("WebSocket message handling failed: {}", e.what());
        close(1011);
    }
}

// Tells the endpoint, once, that the connection is over.
void ws_connection::release() {
    if (released_ || !opened_) return;
    released_ = true;
    handlers_.close(this);
}

// ---- I/O thread: reading ----------------------------------------------------

void ws_connection::run(http::upgrade_request request, std::string_view read_ahead) {
    reader_.feed(read_ahead);  // parsed once the handshake is answered
    handshake_ = std::make_unique<websocket::stream<tcp::socket&>>(socket_);
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.handshake_timeout = limits_.handshake_timeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    handshake_->set_option(timeouts);
    handshake_->async_accept(request, [self = shared_from_this()](beast::error_code ec) {
        // The handshake stream is not needed any more; drop it outside its own completion.
        net::post(self->home_.io(), [self] { self->handshake_.reset(); });
        if (ec) return self->finish();
        self->accepted();
    });
}

void ws_connection::accepted() {
    if (state_ != ws_state::handshake) return;  // aborted meanwhile
    beast::error_code ec;
    socket_.non_blocking(true, ec);
    socket_.set_option(tcp::no_delay(true), ec);
    state_ = handlers_.init_first ? ws_state::awaiting_init : ws_state::open;
    home_.budget().connection_opened();
    net::post(loop_, [self = shared_from_this()] { self->opened_on_loop(); });
    process_input();  // what was read ahead first, then the socket
}

void ws_connection::wait_readable() {
    if (state_ == ws_state::ended || state_ == ws_state::answering || reading_paused_ || waiting_read_) return;
    waiting_read_ = true;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
        self->waiting_read_ = false;
        if (ec) return self->finish();
        self->read_available();
    });
}

void ws_connection::read_available() {
    if (state_ == ws_state::ended) return;
    beast::error_code ec;
    auto& buffer = home_.read_buffer();
    const std::size_t n = socket_.read_some(net::buffer(buffer), ec);
    if (ec == net::error::would_block) return wait_readable();
    if (ec) return finish();  // the peer went away (or reset)
    reader_.feed(std::string_view(buffer.data(), n));
    process_input();
}

// Handles parsed events until a text message goes to the loop (the next is
// read only when the endpoint is done with it) or input runs out.
void ws_connection::process_input() {
    while (state_ != ws_state::ended && state_ != ws_state::answering && !reading_paused_) {
        auto ev = reader_.next();
        if (!ev) break;
        switch (ev->what) {
            case ws_frame_reader::kind::text:
                if (!accepts_messages()) break;  // closing: data is discarded
                reading_paused_ = true;
                net::post(loop_, [self = shared_from_this(), text = std::move(ev->data)] { self->text_on_loop(text); });
                break;
            case ws_frame_reader::kind::binary:  // carries nothing we read
            case ws_frame_reader::kind::pong: break;
            case ws_frame_reader::kind::ping:
                if (accepts_messages()) queue_control(make_frame(OP_PONG, ev->data));
                break;
            case ws_frame_reader::kind::close:
            case ws_frame_reader::kind::error: return peer_closed(ev->code);
        }
    }
    wait_readable();
}

// The client closed, or sent what ends the connection: nothing more is read.
void ws_connection::peer_closed(std::uint16_t code) {
    switch (state_) {
        case ws_state::close_sent: return finish();
        case ws_state::closing: state_ = ws_state::answering; return;  // our close is on its way
        default: return begin_close(code, ws_state::answering);
    }
}

void ws_connection::resume_reading() {
    reading_paused_ = false;
    process_input();
}

// ---- I/O thread: the queue ---------------------------------------------------

void ws_connection::enqueue(const payload& message) {
    if (!accepts_messages()) return;
    if (message->key != replace_key::none) drop_unsent(message->key);
    queue_.push_back(message);
    grow(message->bytes.size());
    if (backlog_ > limits_.max_queued_bytes) {
        log()->warn("Client {} closed: {} bytes waiting, more than a screen may fall behind", ip_, backlog_);
        return finish();
    }
    request_flush();
}

void ws_connection::enqueue_first(const payload& message) {
    if (!accepts_messages()) return;
    // Ahead of every frame not yet started; one partly written stays in front.
    const std::size_t at = std::min(first_unstarted(), queue_.size());
    queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(at), message);
    grow(message->bytes.size());
    if (state_ == ws_state::awaiting_init) state_ = ws_state::open;
    flush();
}

void ws_connection::queue_control(payload message) {
    queue_.push_back(std::move(message));
    grow(queue_.back()->bytes.size());
    flush();
}

void ws_connection::request_flush() {
    if (flush_requested_ || !writes_allowed()) return;
    flush_requested_ = true;
    home_.want_flush(shared_from_this());
}

// The backlog changed: the budget counts its share of it.
void ws_connection::grow(std::size_t bytes) {
    backlog_ += bytes;
    recount();
}

void ws_connection::shrink(std::size_t bytes) {
    backlog_ -= bytes;
    recount();
}

void ws_connection::recount() {
    const std::size_t share = home_.budget().counted(backlog_);
    if (share == counted_share_) return;
    home_.budget().adjust(static_cast<std::int64_t>(share) - static_cast<std::int64_t>(counted_share_));
    counted_share_ = share;
}

// A newer event of `key` replaces the unsent one instead of queuing behind it.
void ws_connection::drop_unsent(replace_key key) {
    for (std::size_t i = first_unstarted(); i < queue_.size(); ++i) {
        if (queue_[i]->key != key) continue;
        const std::size_t size = queue_[i]->bytes.size();
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
        shrink(size);
        return;  // there is never more than one
    }
}

// Queues our close frame behind everything queued; from now on the endpoint
// is done with this connection.
void ws_connection::begin_close(std::uint16_t code, ws_state next, std::string_view reason) {
    if (!accepts_messages()) return;
    state_ = next;
    gone_ = true;
    net::post(loop_, [self = shared_from_this()] { self->release(); });
    close_frame_ = close_frame(code, reason);
    queue_control(close_frame_);
}

// ---- I/O thread: writing -----------------------------------------------------

void ws_connection::flush() {
    flush_requested_ = false;
    while (writes_allowed() && !waiting_write_ && head_ < queue_.size()) {
        auto& gather = home_.gather();
        gather.clear();
        std::size_t bytes = 0;
        for (std::size_t i = head_; i < queue_.size() && gather.size() < io_shard::max_gather_frames && bytes < GATHER_BYTES; ++i) {
            const std::string& b = queue_[i]->bytes;
            const std::size_t skip = i == head_ ? head_written_ : 0;
            gather.emplace_back(b.data() + skip, b.size() - skip);
            bytes += b.size() - skip;
        }
        beast::error_code ec;
        const std::size_t n = socket_.write_some(gather, ec);
        if (ec == net::error::would_block) return wait_writable();
        if (ec) return finish();
        consume(n);
    }
    if (head_ == queue_.size()) compact();
}

void ws_connection::consume(std::size_t n) {
    while (n > 0) {
        const std::size_t size = queue_[head_]->bytes.size();
        const std::size_t rest = size - head_written_;
        if (n < rest) {
            head_written_ += n;
            return;
        }
        n -= rest;
        head_written_ = 0;
        const bool was_close = queue_[head_] == close_frame_;
        queue_[head_].reset();
        ++head_;
        shrink(size);
        if (was_close) return close_written();  // nothing follows our close
    }
}

void ws_connection::close_written() {
    // After the client's close nothing more comes. After what it sent broke
    // the protocol, more of it may still arrive, and closing on unread bytes
    // resets the connection, which can lose our close frame: drain it first.
    if (state_ == ws_state::answering && !reader_.failed()) return finish();
    state_ = ws_state::close_sent;
    reading_paused_ = false;  // only the client's close is read from now on
    // Wait a little for the client's answer, then end anyway.
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    arm_timer(limits_.close_timeout);
    wait_readable();
}

void ws_connection::wait_writable() {
    waiting_write_ = true;
    arm_timer(limits_.write_stall);
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
        self->waiting_write_ = false;
        self->timer_.cancel();
        if (ec) return self->finish();
        self->flush();
    });
}

void ws_connection::arm_timer(std::chrono::milliseconds after) {
    timer_.expires_after(after);
    timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->finish();
    });
}

// Frees written frames; an idle connection keeps no queue storage.
void ws_connection::compact() {
    queue_.clear();
    if (queue_.capacity() > 16) queue_.shrink_to_fit();
    head_ = 0;
    head_written_ = 0;
}

// Ends the connection here: the socket closes, pending operations fail.
void ws_connection::finish() {
    if (state_ == ws_state::ended) return;
    const bool was_counted = state_ != ws_state::handshake;
    state_ = ws_state::ended;
    gone_ = true;
    beast::error_code ignored;
    socket_.close(ignored);
    hold_.reset();
    timer_.cancel();
    shrink(backlog_);
    queue_.clear();
    queue_.shrink_to_fit();
    close_frame_.reset();
    head_ = head_written_ = 0;
    if (was_counted) home_.budget().connection_closed();
    net::post(loop_, [self = shared_from_this()] { self->release(); });
}

}  // namespace bw::hub
