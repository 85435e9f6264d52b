// How many connections one client address, or everyone together, may hold:
// WebSocket places counted from admission (handshakes in flight too), HTTP
// connections within their cap, refusals answered and logged once a spell.
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <deque>

namespace bw::test {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Fills a server's connection caps and checks what the next client gets, what is logged and
// whether closing a connection frees its place. Each test starts its own server with small caps.
// Clients all come from loopback, so the tests of a share per address that expect refusals turn
// loopback_exempt off. Where timing or half a request matters, raw sockets stand in for the full
// clients: upgrade_request supplies the handshake as plain text, and the sockets class keeps the
// connections open and reads the status lines.
std::string upgrade_request(std::uint16_t port) {
    return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

// Raw loopback connections that the test holds open.
class sockets {
public:
    // The returned reference stays valid while more sockets are opened, because a deque does not
    // move its elements when it grows at the end; a vector would.
    tcp::socket& open(std::uint16_t port) {
        held_.emplace_back(io_);
        held_.back().connect({net::ip::make_address("127.0.0.1"), port});
        return held_.back();
    }
    // The status line of the answer on `s`, e.g. "HTTP/1.1 101 Switching Protocols".
    static std::string status_line(tcp::socket& s) {
        timeval tv{5, 0};
        ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        net::streambuf buf;
        boost::system::error_code ec;
        // With an error code instead of an exception, a connection closed without an answer yields
        // an empty line, which the caller's comparison then rejects.
        net::read_until(s, buf, "\r\n", ec);
        std::string line(net::buffers_begin(buf.data()), net::buffers_end(buf.data()));
        // read_until may take in more than the first line, so the rest is cut off; without a line
        // end, find gives npos and the whole text is kept.
        return line.substr(0, line.find("\r\n"));
    }
    std::size_t size() const { return held_.size(); }
    tcp::socket& at(std::size_t i) { return held_[i]; }
    // The closed socket stays in the deque, so size() and the other indexes do not change.
    void close(std::size_t i) {
        boost::system::error_code ec;
        held_[i].close(ec);
    }

private:
    // Declared before the sockets that use it, so it outlives them.
    net::io_context io_;
    std::deque<tcp::socket> held_;
};

TEST(ConnectionCaps, OneAddressGetsItsShareOfWebSocketsAndTheRestStayFree) {
    running_server s(server_options{.max_ws_per_address = 2, .loopback_exempt = false});
    auto first = s.connect_ws();
    ASSERT_TRUE(first->next_event("INIT"));
    auto second = s.connect_ws("/ws/admin_stats?key=" + s.admin_key());
    ASSERT_TRUE(second->next_event("DEVICE_STATS")) << "the administrators' stream counts too";
    // Three refusals in a row, so that the single log line below means something.
    for (int i = 0; i < 3; ++i) {
        const auto refused = ws_handshake(s.port(), "/ws");
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(refused.body,
                  R"({"detail":"Too many connections from 127.0.0.1: at most 2 screens at once from one address."})");
    }
    EXPECT_EQ(s.log_count("WARNING:hub:WebSocket refused: 2 connections are open from 127.0.0.1, the most one "
                          "address may have"),
              1u)
        << "one warning for the spell";
    // The WebSocket places are used up, but HTTP connections are counted apart and still get
    // served.
    EXPECT_EQ(s.get("/health").status, 200);
    first->close();
    // The server notices the close a moment later, so the handshake is tried again until it
    // succeeds.
    ASSERT_TRUE(eventually([&] { return ws_handshake(s.port(), "/ws").status == 101; })) << "a closed one frees its place";
}

TEST(ConnectionCaps, LoopbackIsSparedTheAddressCapUnlessTheOptionsSayOtherwise) {
    // loopback_exempt is left at its default here; with a cap of 1, the second INIT shows that
    // loopback was not counted.
    running_server s(server_options{.max_ws_per_address = 1});
    auto first = s.connect_ws();
    ASSERT_TRUE(first->next_event("INIT"));
    auto second = s.connect_ws();
    EXPECT_TRUE(second->next_event("INIT")) << "the console and the benchmark run from 127.0.0.1";
}

TEST(ConnectionCaps, HandshakesInFlightHoldTheirPlaces) {
    running_server s(server_options{.max_ws_connections = 3});
    sockets burst;
    constexpr int ASKED = 12;
    for (int i = 0; i < ASKED; ++i) burst.open(s.port());
    // Every request is on the wire before the first answer is read.
    const std::string request = upgrade_request(s.port());
    // All twelve requests are sent before any answer is read. If places were counted only once a
    // handshake had finished, more than three could slip in together.
    for (std::size_t i = 0; i < burst.size(); ++i) net::write(burst.at(i), net::buffer(request));
    int upgraded = 0, refused = 0;
    for (std::size_t i = 0; i < burst.size(); ++i) {
        const std::string line = sockets::status_line(burst.at(i));
        // rfind with position 0 tests whether the line starts with the text. An empty or other
        // line adds to neither count, so the sums below would not come to 3 and 9.
        if (line.rfind("HTTP/1.1 101", 0) == 0) ++upgraded;
        else if (line.rfind("HTTP/1.1 503", 0) == 0) ++refused;
    }
    EXPECT_EQ(upgraded, 3);
    EXPECT_EQ(refused, ASKED - 3);
}

TEST(ConnectionCaps, HttpConnectionsOfOneAddressBeyondItsShareAre503AndClosed) {
    running_server s(server_options{.max_http_per_address = 3, .loopback_exempt = false});
    sockets idle;
    // Without the blank line that ends the headers the request is incomplete, so each connection
    // stays open and holds its place.
    for (int i = 0; i < 3; ++i) net::write(idle.open(s.port()), net::buffer(std::string("GET /health HTTP/1.1\r\n")));
    sockets extra;
    for (int i = 0; i < 4; ++i) {
        // Nothing is sent on these; the 503 comes for the connection itself, not for a request.
        tcp::socket& more = extra.open(s.port());
        EXPECT_EQ(sockets::status_line(more), "HTTP/1.1 503 Service Unavailable") << i;
    }
    EXPECT_EQ(s.log_count("WARNING:http:HTTP connection refused: Too many connections from 127.0.0.1: at most 3 at once."),
              1u)
        << "one warning for the spell";
    idle.close(0);
    EXPECT_TRUE(eventually([&] {
        // While the cap is still reached the request may throw instead of returning a status; that
        // counts as not yet.
        try {
            return s.get("/health").status == 200;
        } catch (...) {
            return false;
        }
    })) << "a closed connection frees its place";
}

TEST(ConnectionCaps, HttpConnectionsBeyondTheWholeCapAreAnsweredNotLeftHanging) {
    // The cap on all connections together applies to loopback as well, with no need to change
    // loopback_exempt.
    running_server s(server_options{.max_http_connections = 8});
    EXPECT_TRUE(s.log_contains("WebSocket connections and 8 HTTP connections"));
    sockets half_sent;
    for (int i = 0; i < 8; ++i) net::write(half_sent.open(s.port()), net::buffer(std::string("POST /pages HTTP/1.1\r\n")));
    sockets extra;
    // Twenty more than the cap of eight, and each must get its own answer, not just the first.
    for (int i = 0; i < 20; ++i) {
        tcp::socket& more = extra.open(s.port());
        EXPECT_EQ(sockets::status_line(more), "HTTP/1.1 503 Service Unavailable") << i;
    }
    EXPECT_EQ(s.log_count("WARNING:http:HTTP connection refused: Too many connections: this server takes at most 8 HTTP "
                          "connections at once."),
              1u);
    for (std::size_t i = 0; i < half_sent.size(); ++i) half_sent.close(i);
    EXPECT_TRUE(eventually([&] {
        try {
            return s.get("/health").status == 200;
        } catch (...) {
            return false;
        }
    }));
}

}  // namespace
}  // namespace bw::test
