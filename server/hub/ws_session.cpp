#include "server/hub/ws_session.h"

#include "server/config/logging.h"
#include "server/hub/ws_frame_reader.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>

namespace bw::hub {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr std::uint8_t OP_CLOSE = 0x8, OP_PONG = 0xA;
constexpr std::size_t GATHER_BYTES = 64 * 1024;  // one gather write takes at most this much
constexpr std::size_t GATHER_FRAMES = 64;

const auto& log() {
    static const auto logger = logging::get("hub");
    return logger;
}

payload control_frame(std::uint8_t opcode, std::string_view body) {
    auto f = std::make_shared<frame>();
    f->bytes = make_server_frame(opcode, body);
    f->header = f->bytes.size() - body.size();
    return f;
}

payload close_frame(std::uint16_t code) {
    if (code == 1005) return control_frame(OP_CLOSE, {});  // the client sent no code: answer with none
    const char body[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return control_frame(OP_CLOSE, std::string_view(body, 2));
}

}  // namespace

std::size_t default_io_threads() {
    if (const char* env = std::getenv("BW_IO_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1 && n <= 64) return static_cast<std::size_t>(n);
        log()->warn("BW_IO_THREADS={} is not a number from 1 to 64; using the default", env);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(hw == 0 ? 1 : hw, 1, 4);
}

// One I/O thread and what its connections share: the read buffer and the
// scratch list of a gather write (only one of its connections runs at a time).
struct ws_server::shard final : link_group {
    explicit shard(send_budget& b) : budget(b), work(net::make_work_guard(io)) {
        gather.reserve(GATHER_FRAMES);
        thread = std::thread([this] { io.run(); });
    }
    ~shard() override {
        work.reset();
        io.stop();
        if (thread.joinable()) thread.join();
    }

    void deliver(const payload& message, std::shared_ptr<const link_list> members) override;

    send_budget& budget;
    net::io_context io{1};
    net::executor_work_guard<net::io_context::executor_type> work;
    std::array<char, 64 * 1024> read_buffer;
    std::vector<net::const_buffer> gather;
    std::thread thread;
};

struct ws_server::connection final : ws_link, std::enable_shared_from_this<ws_server::connection> {
    connection(shard& s, tcp::socket sock, net::io_context& l, const ws_limits& lim, ws_handlers h,
               std::string remote_ip)
        : home(s),
          socket(std::move(sock)),
          timer(s.io),
          reader(lim.max_message),
          loop(l),
          loop_work(net::make_work_guard(l)),
          limits(lim),
          handlers(std::move(h)),
          ip(std::move(remote_ip)),
          gate_open(!handlers.init_first) {}

    // ---- Loop thread -------------------------------------------------------

    bool send(payload message) override {
        if (gone) return false;
        home.budget.adjust(static_cast<std::int64_t>(message->bytes.size()));  // in transit to the I/O thread
        net::post(home.io, [self = shared_from_this(), message = std::move(message)] {
            self->home.budget.adjust(-static_cast<std::int64_t>(message->bytes.size()));
            self->enqueue(message);
        });
        return true;
    }

    void send_first(payload message) override {
        if (gone) return;
        net::post(home.io, [self = shared_from_this(), message = std::move(message)] { self->enqueue_first(message); });
    }

    void close(int code) override {
        if (gone) return;
        gone = true;
        release();  // the entry goes at once, not after the peer answers the close
        net::post(home.io, [self = shared_from_this(), code] { self->begin_close(static_cast<std::uint16_t>(code)); });
    }

    link_group* group() override { return &home; }

    // Drops the connection at once (shutdown).
    void abort() {
        gone = true;
        net::post(home.io, [self = shared_from_this()] { self->finish(); });
    }

    void opened_on_loop() {
        opened = true;
        handlers.open(shared_from_this(), ip);
    }

    // Hands one message to the endpoint; a failure there ends this connection, never the loop.
    void text_on_loop(const std::string& text) {
        if (released) return;
        try {
            handlers.text(shared_from_this(), text, [weak = weak_from_this()](bool keep_open) {
                auto self = weak.lock();
                if (!self) return;
                if (!keep_open) return self->close(1003);
                net::post(self->home.io, [self] { self->resume_reading(); });
            });
        } catch (const std::exception& e) {
            log()->error("WebSocket message handling failed: {}", e.what());
            close(1011);
        }
    }

    // Tells the endpoint, once, that the connection is over.
    void release() {
        if (released || !opened) return;
        released = true;
        handlers.close(this);
    }

    // ---- I/O thread --------------------------------------------------------

    void run(http::upgrade_request request) {
        handshake = std::make_unique<websocket::stream<tcp::socket&>>(socket);
        websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = limits.handshake_timeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        handshake->set_option(timeouts);
        handshake->async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            // The handshake stream is not needed any more; drop it outside its own completion.
            net::post(self->home.io, [self] { self->handshake.reset(); });
            if (ec) return self->finish();
            self->accepted();
        });
    }

    void accepted() {
        beast::error_code ec;
        socket.non_blocking(true, ec);
        socket.set_option(tcp::no_delay(true), ec);
        counted = true;
        home.budget.connection_opened();
        net::post(loop, [self = shared_from_this()] { self->opened_on_loop(); });
        wait_readable();
    }

    void wait_readable() {
        if (ended || reading_paused || waiting_read) return;
        waiting_read = true;
        socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            self->waiting_read = false;
            if (ec) return self->finish();
            self->read_available();
        });
    }

    void read_available() {
        if (ended) return;
        beast::error_code ec;
        const std::size_t n = socket.read_some(net::buffer(home.read_buffer), ec);
        if (ec == net::error::would_block) return wait_readable();
        if (ec) return finish();  // the peer went away (or reset)
        reader.feed(std::string_view(home.read_buffer.data(), n));
        process_input();
    }

    // Handles parsed events until a text message goes to the loop (the next
    // is read only when the endpoint is done with it) or input runs out.
    void process_input() {
        while (!ended && !reading_paused && !peer_closed) {
            auto ev = reader.next();
            if (!ev) break;
            switch (ev->what) {
                case ws_frame_reader::kind::text:
                    if (close_queued) break;  // closing: data is discarded
                    reading_paused = true;
                    net::post(loop, [self = shared_from_this(), text = std::move(ev->data)] { self->text_on_loop(text); });
                    break;
                case ws_frame_reader::kind::binary:  // carries nothing we read
                case ws_frame_reader::kind::pong: break;
                case ws_frame_reader::kind::ping:
                    if (!close_queued) queue_control(control_frame(OP_PONG, ev->data));
                    break;
                case ws_frame_reader::kind::close:
                    peer_closed = true;
                    if (close_sent) return finish();
                    begin_close(ev->code);
                    return;
                case ws_frame_reader::kind::error:
                    peer_closed = true;  // nothing more is read
                    begin_close(ev->code);
                    return;
            }
        }
        if (!peer_closed) wait_readable();
    }

    void resume_reading() {
        reading_paused = false;
        process_input();
    }

    void enqueue(const payload& message) {
        if (ended || close_queued) return;
        if (message->key != replace_key::none) drop_unsent(message->key);
        queue.push_back(message);
        grow(message->bytes.size());
        if (backlog > limits.max_queued_bytes && backlog > limits.far_beyond * home.budget.mean_backlog_except(backlog)) {
            log()->warn("Client {} closed: {} bytes waiting, far behind every other client", ip, backlog);
            return finish();
        }
        flush();
    }

    void enqueue_first(const payload& message) {
        if (ended || close_queued) return;
        // Ahead of every frame not yet started; one partly written stays in front.
        const std::size_t at = head + (head_written > 0 ? 1 : 0);
        queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(std::min(at, queue.size())), message);
        grow(message->bytes.size());
        gate_open = true;
        flush();
    }

    void queue_control(payload message) {
        queue.push_back(std::move(message));
        grow(queue.back()->bytes.size());
        flush();
    }

    // The backlog changed: the budget counts its share of it.
    void grow(std::size_t bytes) {
        backlog += bytes;
        recount();
    }
    void shrink(std::size_t bytes) {
        backlog -= bytes;
        recount();
    }
    void recount() {
        const std::size_t share = home.budget.counted(backlog);
        home.budget.adjust(static_cast<std::int64_t>(share) - static_cast<std::int64_t>(counted_share));
        counted_share = share;
    }

    // A newer event of `key` replaces the unsent one instead of queuing behind it.
    void drop_unsent(replace_key key) {
        const std::size_t first_unstarted = head + (head_written > 0 ? 1 : 0);
        for (std::size_t i = first_unstarted; i < queue.size(); ++i) {
            if (queue[i]->key != key) continue;
            const std::size_t size = queue[i]->bytes.size();
            queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(i));
            shrink(size);
            return;  // there is never more than one
        }
    }

    // Queues our close frame behind everything queued; from now on the
    // endpoint is done with this connection.
    void begin_close(std::uint16_t code) {
        if (ended || close_queued) return;
        close_queued = true;
        gate_open = true;
        gone = true;
        net::post(loop, [self = shared_from_this()] { self->release(); });
        close_sent_frame = close_frame(code);
        queue_control(close_sent_frame);
    }

    // Writes as much of the queue as the socket takes, in gather writes.
    void flush() {
        while (!ended && gate_open && !waiting_write && head < queue.size()) {
            auto& gather = home.gather;
            gather.clear();
            std::size_t bytes = 0;
            for (std::size_t i = head; i < queue.size() && gather.size() < GATHER_FRAMES && bytes < GATHER_BYTES; ++i) {
                const std::string& b = queue[i]->bytes;
                const std::size_t skip = i == head ? head_written : 0;
                gather.emplace_back(b.data() + skip, b.size() - skip);
                bytes += b.size() - skip;
            }
            beast::error_code ec;
            const std::size_t n = socket.write_some(gather, ec);
            if (ec == net::error::would_block) return wait_writable();
            if (ec) return finish();
            consume(n);
        }
        if (head == queue.size()) compact();
    }

    void consume(std::size_t n) {
        while (n > 0) {
            const std::size_t size = queue[head]->bytes.size();
            const std::size_t rest = size - head_written;
            if (n < rest) {
                head_written += n;
                return;
            }
            n -= rest;
            head_written = 0;
            const bool was_close = queue[head] == close_sent_frame;
            queue[head].reset();
            ++head;
            shrink(size);
            if (was_close) return close_written();  // nothing follows our close
        }
    }

    void close_written() {
        close_sent = true;
        if (peer_closed) return finish();
        reading_paused = false;  // only the client's close is read from now on
        // Wait a little for the client's answer, then end anyway.
        beast::error_code ec;
        socket.shutdown(tcp::socket::shutdown_send, ec);
        arm_timer(limits.close_timeout);
        wait_readable();
    }

    void wait_writable() {
        waiting_write = true;
        arm_timer(limits.write_stall);
        socket.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
            self->waiting_write = false;
            self->timer.cancel();
            if (ec) return self->finish();
            self->flush();
        });
    }

    void arm_timer(std::chrono::milliseconds after) {
        timer.expires_after(after);
        timer.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->finish();
        });
    }

    // Frees written frames; an idle connection keeps no queue storage.
    void compact() {
        queue.clear();
        if (queue.capacity() > 16) queue.shrink_to_fit();
        head = 0;
        head_written = 0;
    }

    // Ends the connection here: the socket closes, pending operations fail.
    void finish() {
        if (ended) return;
        ended = true;
        gone = true;
        beast::error_code ignored;
        socket.close(ignored);
        timer.cancel();
        shrink(backlog);
        queue.clear();
        queue.shrink_to_fit();
        close_sent_frame.reset();
        head = head_written = 0;
        if (counted) home.budget.connection_closed();
        net::post(loop, [self = shared_from_this()] { self->release(); });
    }

    shard& home;
    tcp::socket socket;
    net::steady_timer timer;  // write stall, or the wait for the client's close
    std::unique_ptr<websocket::stream<tcp::socket&>> handshake;
    ws_frame_reader reader;
    net::io_context& loop;
    net::executor_work_guard<net::io_context::executor_type> loop_work;  // the loop outlives this connection
    const ws_limits& limits;
    ws_handlers handlers;
    std::string ip;

    // I/O thread state.
    std::vector<payload> queue;    // frames from `head` on are unwritten
    std::size_t head = 0;
    std::size_t head_written = 0;  // bytes of queue[head] already written
    std::size_t backlog = 0;       // bytes not yet written
    std::size_t counted_share = 0; // the part of the backlog counted in the budget
    payload close_sent_frame;      // our close frame, once queued
    bool gate_open;                // writes wait for the first message (INIT) when gated
    bool waiting_read = false;
    bool waiting_write = false;
    bool reading_paused = false;   // a message is with the endpoint
    bool close_queued = false;
    bool close_sent = false;
    bool peer_closed = false;      // nothing more is read
    bool counted = false;
    bool ended = false;

    // Loop thread state.
    std::atomic<bool> gone{false};  // closed or closing: sends are refused
    bool opened = false;
    bool released = false;
};

void ws_server::shard::deliver(const payload& message, std::shared_ptr<const link_list> members) {
    // Counted while in transit to this thread, then by each connection for its share.
    const auto in_transit = static_cast<std::int64_t>(message->bytes.size() * members->size());
    budget.adjust(in_transit);
    net::post(io, [this, message, members = std::move(members), in_transit] {
        budget.adjust(-in_transit);
        for (const auto& link : *members) static_cast<connection&>(*link).enqueue(message);
    });
}

ws_server::ws_server(net::io_context& loop, send_budget& budget, std::size_t io_threads, ws_limits limits)
    : loop_(loop), budget_(budget), limits_(limits) {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, io_threads); ++i)
        shards_.push_back(std::make_unique<shard>(budget_));
}

ws_server::~ws_server() = default;

void ws_server::accept(tcp::socket socket, http::upgrade_request request, std::string remote_ip,
                       const ws_handlers& handlers) {
    shard& home = *shards_[next_shard_++ % shards_.size()];
    beast::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) return;
    tcp::socket moved(home.io);
    moved.assign(protocol, socket.release(), ec);
    if (ec) return;
    auto conn = std::make_shared<connection>(home, std::move(moved), loop_, limits_, handlers, std::move(remote_ip));
    std::erase_if(live_, [](const auto& w) { return w.expired(); });
    live_.push_back(conn);
    net::post(home.io, [conn, request = std::move(request)]() mutable { conn->run(std::move(request)); });
}

void ws_server::close_all() {
    for (const auto& weak : live_)
        if (auto conn = weak.lock()) conn->abort();
    live_.clear();
}

}  // namespace bw::hub
