#include "server/hub/ws_session.h"

#include "server/config/logging.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

namespace bw::hub {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct ws_server::connection final : ws_link, std::enable_shared_from_this<ws_server::connection> {
    connection(tcp::socket socket, const ws_limits& lim, ws_handlers h, std::string remote_ip)
        : ws(std::move(socket)),
          stall(ws.get_executor()),
          limits(lim),
          handlers(std::move(h)),
          ip(std::move(remote_ip)),
          gate_open(!handlers.init_first) {}

    void run(http::upgrade_request request) {
        websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = limits.handshake_timeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        ws.set_option(timeouts);
        ws.read_message_max(limits.max_message);
        ws.auto_fragment(false);
        ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->abort();
            self->opened = true;
            self->handlers.open(self, self->ip);
            self->read_next();
        });
    }

    // Loop thread: queue a message; overflow closes the connection.
    bool send(payload message) override {
        if (closed) return false;
        queued_bytes += message->size();
        queue.push_back(std::move(message));
        if (queue.size() > limits.max_queued_messages || queued_bytes > limits.max_queued_bytes) {
            abort();
            return false;
        }
        if (gate_open && !writing) write_next();
        return true;
    }

    void send_first(payload message) override {
        if (closed) return;
        queued_bytes += message->size();
        queue.push_front(std::move(message));
        gate_open = true;
        if (!writing) write_next();
    }

    void close(int code) override {
        if (closed || close_code) return;
        close_code = code;
        release();  // the entry goes at once, not after the peer answers the close
        gate_open = true;
        if (!writing) write_next();
    }

    void read_next() {
        ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->end();
            if (!self->ws.got_text()) {  // binary frames carry nothing we read
                self->buffer.clear();
                return self->read_next();
            }
            const std::string text = beast::buffers_to_string(self->buffer.data());
            self->buffer.clear();
            self->handle_text(text);
        });
    }

    // Hands one message to the endpoint; a failure there ends this connection, never the loop.
    void handle_text(const std::string& text) {
        try {
            handlers.text(shared_from_this(), text, [weak = std::weak_ptr<connection>(shared_from_this())](bool keep_open) {
                auto s = weak.lock();
                if (!s) return;
                if (s->closed) return s->end();  // aborted while no read was pending
                if (keep_open) s->read_next();
                else s->close(1003);
            });
        } catch (const std::exception& e) {
            logging::get("hub")->error("WebSocket message handling failed: {}", e.what());
            close(1011);
        }
    }

    void write_next() {
        if (closed) return;
        if (queue.empty()) {
            writing = false;
            if (close_code) start_close();
            return;
        }
        writing = true;
        payload message = queue.front();
        ws.text(true);
        arm_stall_timer();
        ws.async_write(net::buffer(*message), [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
            self->stall.cancel();
            if (ec || self->closed) return self->abort();  // an abort may have emptied the queue
            self->queued_bytes -= message->size();
            self->queue.pop_front();
            self->write_next();
        });
    }

    void start_close() {
        writing = true;
        arm_stall_timer();
        ws.async_close(websocket::close_code(static_cast<std::uint16_t>(close_code)),
                       [self = shared_from_this()](beast::error_code) {
                           self->stall.cancel();
                           self->end();
                       });
    }

    void arm_stall_timer() {
        stall.expires_after(limits.write_stall);
        stall.async_wait([weak = std::weak_ptr<connection>(shared_from_this())](beast::error_code ec) {
            if (ec) return;
            if (auto s = weak.lock()) s->abort();
        });
    }

    // Drops the connection at once: pending operations fail and end it.
    void abort() {
        if (closed) return;
        closed = true;
        queue.clear();
        queued_bytes = 0;
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
        // A pending read now fails and calls end().
    }

    void end() {
        if (ended) return;
        ended = true;
        closed = true;
        stall.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
        release();
    }

    // Tells the endpoint, once, that the connection is over.
    void release() {
        if (released || !opened) return;
        released = true;
        handlers.close(this);
    }

    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    net::steady_timer stall;
    const ws_limits& limits;
    ws_handlers handlers;
    std::string ip;
    std::deque<payload> queue;
    std::size_t queued_bytes = 0;
    bool gate_open;  // writes wait for the first message (INIT) when gated
    bool writing = false;
    bool opened = false;
    bool closed = false;
    bool ended = false;
    bool released = false;
    int close_code = 0;
};

ws_server::~ws_server() = default;

void ws_server::accept(tcp::socket socket, http::upgrade_request request, std::string remote_ip,
                       const ws_handlers& handlers) {
    auto conn = std::make_shared<connection>(std::move(socket), limits_, handlers, std::move(remote_ip));
    std::erase_if(live_, [](const auto& w) { return w.expired(); });
    live_.push_back(conn);
    conn->run(std::move(request));
}

void ws_server::close_all() {
    for (const auto& weak : live_)
        if (auto conn = weak.lock()) conn->abort();
    live_.clear();
}

}  // namespace bw::hub
