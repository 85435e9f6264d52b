/*
 * Drives many WebSocket clients from a few threads, each running its own io_context. connect()
 * does the HTTP upgrade on the caller's thread, then hands the socket to the client's thread,
 * which from there on reads bytes and cuts complete frames out of the inbox. Text goes to the
 * handler; pings and close frames are answered at once. Writes go straight to the descriptor under
 * a lock per client, so that send() works from other threads. Clients stay in the list until the
 * crowd is destroyed, so an index stays valid after its connection ends.
 */
#include "tests/support/ws_crowd.h"

#include "tests/support/ws_client_frame.h"

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace bw::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct ws_crowd::impl {
    struct client {
        explicit client(net::io_context& io) : socket(io) {}
        tcp::socket socket;
        std::string inbox;
        std::vector<char> buffer = std::vector<char>(16 * 1024);
        std::mutex write_mutex;
        std::atomic<bool> closed{false};
        std::atomic<int> code{0};
        // Touched only on the client's own thread, so it needs no atomic; once set, it keeps an
        // ending the test asked for out of closed_by_server_.
        bool leaving = false;
    };

    impl(ws_crowd& o, std::uint16_t p, text_handler h, std::size_t threads) : owner(o), port(p), on_text(std::move(h)) {
        for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i) {
            auto& io = ios.emplace_back(std::make_unique<net::io_context>(1));
            guards.emplace_back(net::make_work_guard(*io));
        }
        // Starts only once ios is complete: the threads hold references to its elements, which a
        // growing vector would move.
        for (auto& io : ios) runners.emplace_back([&io] { io->run(); });
    }

    // Closing on each client's own thread fails its pending read; with that gone and the guards
    // released, run() returns and the joins end.
    ~impl() {
        {
            std::lock_guard lock(mutex);
            for (auto& c : clients)
                net::post(c->socket.get_executor(), [c = c.get()] {
                    boost::system::error_code ignored;
                    c->socket.close(ignored);
                });
        }
        guards.clear();
        for (auto& t : runners) t.join();
    }

    client* at(std::size_t index) {
        std::lock_guard lock(mutex);
        return index < clients.size() ? clients[index].get() : nullptr;
    }

    void read(std::size_t index, client* c) {
        c->socket.async_read_some(net::buffer(c->buffer), [this, index, c](boost::system::error_code ec, std::size_t n) {
            if (ec) return ended(c);
            c->inbox.append(c->buffer.data(), n);
            if (!parse(index, c)) return ended(c);
            read(index, c);
        });
    }

    // Handles every complete frame; false once the connection is over.
    bool parse(std::size_t index, client* c) {
        // Counts the consumed bytes; erasing them waits until after the loop, because the
        // handler's text is a view into the inbox.
        std::size_t at = 0;
        std::string_view in = c->inbox;
        for (;;) {
            if (in.size() - at < 2) break;
            const auto b0 = static_cast<std::uint8_t>(in[at]);
            std::uint64_t len = static_cast<std::uint8_t>(in[at + 1]) & 0x7F;
            std::size_t header = 2;
            if (len == 126) {
                if (in.size() - at < 4) break;
                // Example: 0x7E 0x01 0x2C gives a length of 300, so the frame is handled once 304
                // bytes are there.
                len = (std::uint64_t(std::uint8_t(in[at + 2])) << 8) | std::uint8_t(in[at + 3]);
                header = 4;
            } else if (len == 127) {
                if (in.size() - at < 10) break;
                len = 0;
                for (int i = 0; i < 8; ++i) len = (len << 8) | std::uint8_t(in[at + 2 + i]);
                header = 10;
            }
            if (in.size() - at < header + len) break;
            const std::string_view body = in.substr(at + header, len);
            const std::uint8_t opcode = b0 & 0x0F;
            at += header + len;
            if (opcode == 0x1) {
                on_text(index, body);
            } else if (opcode == 0x8) {
                // Stored before ended() sets closed, so whoever sees closed() true can read the
                // code. A close frame without a code counts as 1005.
                c->code = body.size() >= 2 ? (std::uint8_t(body[0]) << 8) | std::uint8_t(body[1]) : 1005;
                if (!c->leaving) owner.closed_by_server_++;
                write(c, masked_frame(0x88, body.substr(0, std::min<std::size_t>(body.size(), 2))));
                return false;
            } else if (opcode == 0x9) {
                write(c, masked_frame(0x8A, body));
            }
        }
        c->inbox.erase(0, at);
        return true;
    }

    void ended(client* c) {
        // The exchange and the code check keep one ending from being counted twice: a close frame
        // has had its turn in parse().
        if (!c->closed.exchange(true) && !c->leaving && c->code == 0) owner.closed_by_server_++;
        boost::system::error_code ignored;
        c->socket.close(ignored);
    }

    // Blocking write on the raw descriptor, safe next to the pending read.
    bool write(client* c, const std::string& bytes) {
        // Keeps a caller's frame and a pong from the client's thread from mixing their bytes.
        std::lock_guard lock(c->write_mutex);
        if (c->closed) return false;
        const int fd = c->socket.native_handle();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                // Asio puts the descriptor in non-blocking mode for its reads, so a full send
                // buffer shows up as EAGAIN and is retried.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            } else {
                return false;
            }
        }
        return true;
    }

    ws_crowd& owner;
    std::uint16_t port;
    text_handler on_text;
    std::vector<std::unique_ptr<net::io_context>> ios;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
    std::vector<std::thread> runners;
    mutable std::mutex mutex;
    std::deque<std::unique_ptr<client>> clients;  // guarded by mutex (the deque; clients stay put)
};

ws_crowd::ws_crowd(std::uint16_t port, text_handler on_text, std::size_t threads)
    : impl_(std::make_unique<impl>(*this, port, std::move(on_text), threads)) {}

ws_crowd::~ws_crowd() = default;

std::optional<std::size_t> ws_crowd::connect(const std::string& target) {
    std::size_t index;
    impl::client* c;
    {
        std::lock_guard lock(impl_->mutex);
        // Taken under the same lock as the insertion, so index and position agree. With two
        // threads, clients 0, 2 and 4 share the first, 1 and 3 the second. A failed connection
        // keeps its slot.
        index = impl_->clients.size();
        auto& io = *impl_->ios[index % impl_->ios.size()];
        c = impl_->clients.emplace_back(std::make_unique<impl::client>(io)).get();
    }
    boost::system::error_code ec;
    c->socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), impl_->port), ec);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(impl_->port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!ec) net::write(c->socket, net::buffer(request), ec);
    net::streambuf head;
    if (!ec) net::read_until(c->socket, head, "\r\n\r\n", ec);
    if (ec) {
        c->closed = true;
        return std::nullopt;
    }
    const std::string response(net::buffers_begin(head.data()), net::buffers_end(head.data()));
    if (response.rfind("HTTP/1.1 101", 0) != 0) {
        c->closed = true;
        return std::nullopt;
    }
    const std::size_t end = response.find("\r\n\r\n") + 4;
    c->inbox = response.substr(end);  // frames that came with the answer
    // The leftover bytes are parsed before the first read, as the server may send nothing more to
    // wake it. Posting keeps this on the client's thread, like the later handler calls.
    net::post(c->socket.get_executor(), [this, index, c] {
        if (!impl_->parse(index, c)) return impl_->ended(c);
        impl_->read(index, c);
    });
    return index;
}

bool ws_crowd::send(std::size_t index, std::string_view text) {
    impl::client* c = impl_->at(index);
    return c && impl_->write(c, masked_frame(0x81, text));
}

// Returns once the client's thread has done the work, which also keeps done alive for it. Must not
// be called from the text handler of a client on the same thread: the wait would never end. After
// a clean leave, closed() turns true only when the server answers or the connection ends.
void ws_crowd::leave_as(std::size_t index, leave how) {
    impl::client* c = impl_->at(index);
    if (!c) return;
    std::promise<void> done;
    net::post(c->socket.get_executor(), [this, c, how, &done] {
        c->leaving = true;
        if (how == leave::clean) {
            impl_->write(c, masked_frame(0x88, std::string_view("\x03\xe8", 2)));
        } else {
            if (how == leave::reset) {
                // Linger on with zero seconds makes close() send a reset instead of a normal
                // shutdown.
                const ::linger l{1, 0};
                ::setsockopt(c->socket.native_handle(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            // Waits for a write in progress, so the descriptor is not closed under it; later
            // writes see closed and return false.
            std::lock_guard lock(c->write_mutex);
            c->closed = true;
            boost::system::error_code ignored;
            c->socket.close(ignored);
        }
        done.set_value();
    });
    done.get_future().wait();
}

bool ws_crowd::closed(std::size_t index) const {
    impl::client* c = impl_->at(index);
    return !c || c->closed;
}

int ws_crowd::close_code(std::size_t index) const {
    impl::client* c = impl_->at(index);
    return c ? c->code.load() : 0;
}

}  // namespace bw::test
