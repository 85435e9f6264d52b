// What a web page elsewhere can make a staff browser do to the server: reach
// it under another name (DNS rebinding), read it through CORS, write to it
// with a form-like request, or smuggle a second request behind a body.
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace bw::test {
namespace {

namespace net = boost::asio;

// Writes `bytes` on a fresh connection and reads until the server closes it
// (or five seconds pass).
std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
    net::io_context io;
    boost::beast::tcp_stream stream(io);
    // This overload throws when the connection fails, so an empty reply means that the server was
    // reached but sent nothing.
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    net::write(stream.socket(), net::buffer(bytes));
    std::string reply;
    char buf[4096];
    boost::system::error_code ec;
    stream.socket().non_blocking(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    timeval tv{1, 0};
    ::setsockopt(stream.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto n = stream.socket().read_some(net::buffer(buf), ec);
        if (ec == net::error::would_block || ec == net::error::try_again) continue;
        // Asio reports the orderly close by the server as an error as well (end of file), so this
        // is the normal way out. Requests passed in should therefore make the server close, for
        // instance with Connection: close.
        if (ec) break;
        // Only the `n` bytes just read are valid; the buffer is not terminated and still holds
        // older data behind them.
        reply.append(buf, n);
    }
    return reply;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search moves on by one character, not by the length of `what`, so overlapping matches
    // count: "aa" is found twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One server is shared by the whole suite, so pages and log lines from earlier tests are still
// there. Tests compare newest_page_id() before and after a request instead of expecting fixed ids
// or an empty list.
class HttpGuards : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The host names and the foreign origin configured here are the ones the tests below
        // expect to be accepted; changing them means changing those tables as well.
        server_ = new running_server(server_options{
            .cfg = {{"HOSTS", "paging.practice.lan, 10.9.8.7"}, {"CORS_ORIGINS", "https://schedule.practice.lan"}}});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static running_server& server() { return *server_; }
    // Offset 0 gives the origin of a page on the base port, offset 1 that of a page on the phone
    // port.
    static std::string own_origin(int port_offset = 0) {
        return "http://127.0.0.1:" + std::to_string(server().port() + port_offset);
    }
    // The newest page's id, 0 when there is none: it moves exactly when a page is raised.
    static std::int64_t newest_page_id() {
        const json newest = server().get("/pages?limit=1").json_body();
        return newest.empty() ? 0 : newest[0]["id"].get<std::int64_t>();
    }
    static running_server* server_;
};
running_server* HttpGuards::server_ = nullptr;

TEST_F(HttpGuards, RequestsForAnotherHostNameAre421AndLoggedOncePerSpell) {
    const std::string port = std::to_string(server().port());
    const std::int64_t before = newest_page_id();
    // A data route, the health check and the page itself: the host check applies to all three
    // alike.
    for (const std::string target : {"/rooms", "/health", "/"}) {
        const auto res = server().get(target, {{"Host", "rebound.example:" + port}});
        EXPECT_EQ(res.status, 421) << target;
        EXPECT_EQ(res.json_body()["detail"],
                  "Misdirected request: Host 'rebound.example:" + port +
                      "' is not a name of this server (its names and addresses, or HOSTS in bellwick.cfg).")
            << target;
    }
    // Host and Origin agree, as they do in a browser after rebinding, so comparing the two with
    // each other would let this write through. The host name alone has to cause the refusal.
    const auto write = server().post("/pages/broadcast-all", json{{"button_type_id", 4}},
                                      {{"Host", "rebound.example:" + port}, {"Origin", "http://rebound.example:" + port}});
    EXPECT_EQ(write.status, 421);
    EXPECT_EQ(server().get("/rooms", {{"Host", "REBOUND.example"}}).status, 421);
    // Five requests have been refused by now. The first count finds the line with the port; the
    // second uses a shorter prefix, so it would also catch a separate line for the name without a
    // port.
    EXPECT_EQ(server().log_count("WARNING:http:Request refused for 127.0.0.1: Host 'rebound.example:" + port), 1u);
    EXPECT_EQ(server().log_count("WARNING:http:Request refused for 127.0.0.1: Host 'rebound.example"), 1u)
        << "one warning for the spell of that name, whatever its port or letter case";
    EXPECT_EQ(newest_page_id(), before);
}

TEST_F(HttpGuards, OwnLoopbackAndConfiguredNamesAreServedWithOrWithoutPort) {
    const std::string port = std::to_string(server().port());
    // The port is optional, letter case does not matter, and an IPv6 address stands in brackets.
    for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port, "LOCALHOST",
                                                            "[::1]:" + port, "127.0.0.1", "paging.practice.lan:" + port,
                                                            "10.9.8.7"}) {
        EXPECT_EQ(server().get("/health", {{"Host", host}}).status, 200) << host;
    }
    for (const std::string& host :
         std::vector<std::string>{"app.localhost:" + port, "evillocalhost:" + port, "practice.lan", "10.9.8.77"})
        EXPECT_EQ(server().get("/health", {{"Host", host}}).status, 421) << host;
}

TEST_F(HttpGuards, ARequestWithoutHostHeaderIsStillServed) {
    // HTTP/1.0 is used because HTTP/1.1 requires a Host header. Its connections also close after
    // the answer by default, which ends the read in raw_exchange().
    const std::string reply = raw_exchange(server().port(), "GET /health HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u) << reply;
}

TEST_F(HttpGuards, WebSocketsUnderAnotherHostNameAreRefusedEvenFromTheSameName) {
    const std::string port = std::to_string(server().port());
    // The origin matches the host here as well, so a same-origin check alone would accept the
    // handshake.
    const auto rebound = ws_handshake(server().port(), "/ws",
                                      {{"Host", "rebound.example:" + port}, {"Origin", "http://rebound.example:" + port}});
    EXPECT_EQ(rebound.status, 421);
    // The counterpart: a configured name with a matching origin is upgraded, and 101 is the status
    // for switching protocols.
    const auto configured = ws_handshake(
        server().port(), "/ws", {{"Host", "paging.practice.lan:" + port}, {"Origin", "http://paging.practice.lan:" + port}});
    EXPECT_EQ(configured.status, 101);
}

TEST_F(HttpGuards, CorsAnswersOnlyThisServersPagesAndConfiguredOrigins) {
    // The port matters for a configured name but not for localhost: port 1 is accepted on
    // localhost and refused on 10.9.8.7.
    static const struct {
        const char* origin;  // empty: the server's own page on the base port; "+1": on the phone port
        bool allowed;
    } cases[] = {
        {"", true},
        {"+1", true},
        {"https://schedule.practice.lan", true},
        {"http://evil.example", false},
        {"http://localhost:1", true},  // a program on this machine
        {"http://10.9.8.7:1", false},    // a configured name on a port that is not ours
        {"http://app.localhost", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        // The server's port is known only at run time, so the table holds the markers "" and "+1",
        // which are turned into real origins here.
        const std::string origin = std::string(c.origin).empty() ? own_origin()
                                   : std::string(c.origin) == "+1" ? own_origin(1)
                                                                   : std::string(c.origin);
        const auto read = server().get("/rooms", {{"Origin", origin}});
        // A read from a refused origin still answers 200; the refusal shows only in the missing
        // allow header, which the browser acts on.
        EXPECT_EQ(read.status, 200) << origin;
        EXPECT_EQ(read.header("access-control-allow-origin"), c.allowed ? origin : "") << origin;
        // Expected for refused origins too: the answer depends on the Origin header, so a cache
        // must not hand the answer for one origin to another.
        EXPECT_EQ(read.header("vary"), "Origin") << origin;
        const auto preflight = http_request(server().port(), "OPTIONS", "/pages/broadcast-all", "",
                                            {{"Origin", origin},
                                             {"Access-Control-Request-Method", "POST"},
                                             {"Access-Control-Request-Headers", "content-type"}});
        // Unlike the plain read, a refused preflight fails with a status, so the browser does not
        // send the actual POST.
        EXPECT_EQ(preflight.status, c.allowed ? 200 : 400) << origin;
        EXPECT_EQ(preflight.header("access-control-allow-origin"), c.allowed ? origin : "") << origin;
        if (!c.allowed) {
            EXPECT_EQ(preflight.body, "Disallowed CORS origin") << origin;
        }
    }
    EXPECT_EQ(server().get("/rooms").header("access-control-allow-origin"), "") << "no Origin, no CORS answer";
}

TEST_F(HttpGuards, FormLikeAndCrossSiteWritesAreRefusedJsonAndScriptsAreNot) {
    // The origin is judged before the content type: text/plain from a foreign page gives 403,
    // while the same type without an origin gives 415. A type ending in +json counts as JSON, and
    // a request with neither header is accepted.
    static const struct {
        const char* content_type;  // empty: none
        const char* origin;        // empty: none; "own": the server's own page
        int status;
    } cases[] = {
        {"text/plain;charset=UTF-8", "", 415},
        {"text/plain", "own", 415},
        {"application/x-www-form-urlencoded", "", 415},
        {"multipart/form-data; boundary=x", "", 415},
        {"", "http://evil.example", 403},  // a Blob body without a type carries no Content-Type
        {"text/plain", "http://evil.example", 403},
        {"application/json", "http://evil.example", 403},
        {"application/json", "null", 403},
        {"application/json", "", 201},
        {"application/json; charset=utf-8", "own", 201},
        {"application/vnd.bellwick+json", "", 201},
        {"", "", 201},  // curl and scripts
    };
    const std::string body = json{{"button_type_id", 4}}.dump();
    for (const auto& c : cases) {
        std::map<std::string, std::string> headers;
        if (*c.content_type) headers["Content-Type"] = c.content_type;
        if (std::string(c.origin) == "own") headers["Origin"] = own_origin();
        else if (*c.origin) headers["Origin"] = c.origin;
        const std::int64_t before = newest_page_id();
        http_result res;
        // Cases without a type take the handwritten path, so that no Content-Type header reaches
        // the server at all.
        if (*c.content_type) {
            res = http_request(server().port(), "POST", "/pages/broadcast-all", body, headers);
        } else {
            // Without a Content-Type header at all, written by hand.
            std::string raw = "POST /pages/broadcast-all HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
            if (headers.count("Origin")) raw += "Origin: " + headers["Origin"] + "\r\n";
            raw += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            const std::string reply = raw_exchange(server().port(), raw);
            // "HTTP/1.1 " is nine characters long, so the three digits of the status start at
            // index 9: "HTTP/1.1 201 Created" yields 201.
            res.status = std::stoi(reply.substr(9, 3));
        }
        EXPECT_EQ(res.status, c.status) << c.content_type << " from " << c.origin;
        // Checks the effect as well as the status: a page is raised exactly when the answer is
        // 201, so a write that runs and is then answered with a refusal would fail here.
        EXPECT_EQ(newest_page_id() > before, c.status == 201) << c.content_type << " from " << c.origin;
        if (c.status == 415) {
            EXPECT_EQ(res.json_body()["detail"], "Unsupported Content-Type '" + std::string(c.content_type) +
                                                     "': this route takes a JSON body (application/json).");
        }
        // The handwritten path fills in only the status, so there is no body to compare for the
        // case without a type.
        if (c.status == 403 && *c.content_type) {
            EXPECT_EQ(res.json_body()["detail"],
                      "Cross-site request refused: Origin '" + headers["Origin"] + "' is not a page of this server.");
        }
    }
    // The same rule on a second route, since the table above exercises only the broadcast route.
    const std::int64_t before_page = newest_page_id();
    const auto page = http_request(server().port(), "POST", "/pages", R"({"room_id":1,"button_type_id":1})",
                                   {{"Content-Type", "text/plain"}});
    EXPECT_EQ(page.status, 415);
    EXPECT_EQ(newest_page_id(), before_page);
}

TEST_F(HttpGuards, OpenDentalStatusNeedsTheAdminKey) {
    // Without the key the route reveals nothing but the error; the same request with the admin
    // headers shows that the key is what makes the difference.
    const auto without = server().get("/od_bridge/status");
    EXPECT_EQ(without.status, 401);
    EXPECT_EQ(without.body, R"({"detail":"Missing or invalid X-BW-Key header."})");
    const auto with = server().get("/od_bridge/status", server().admin_headers());
    EXPECT_EQ(with.status, 200);
    EXPECT_EQ(with.json_body()["configured"], false);
}

TEST_F(HttpGuards, TransferEncodingsOtherThanChunkedAre400AndNothingBehindThemRuns) {
    const std::string smuggled_body = json{{"button_type_id", 4}}.dump();
    // A complete and valid request that would raise a page if it ran, so newest_page_id() reveals
    // whether the server took it for a second request.
    const std::string smuggled = "POST /pages/broadcast-all HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                 "application/json\r\nContent-Length: " +
                                 std::to_string(smuggled_body.size()) + "\r\n\r\n" + smuggled_body;
    const std::int64_t before = newest_page_id();
    // Covers chunked in the wrong place, chunked behind another coding, codings without chunked,
    // and a name that merely begins with it. "gzip, chunked" is refused even though chunked comes
    // last.
    for (const char* coding : {"gzip", "chunked, identity", "identity", "gzip, chunked", "chunkedx"}) {
        const std::string reply = raw_exchange(
            server().port(), std::string("POST /rooms/1/note HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: ") +
                                 coding + "\r\n\r\n" + smuggled);
        EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << coding << ": " << reply;
        // The version text opens a status line, so counting it counts the answers; a second one
        // would mean that the bytes behind the headers were treated as a request.
        EXPECT_EQ(count_of(reply, "HTTP/1.1 "), 1u) << coding << ": one answer, then the connection closes";
        EXPECT_EQ(newest_page_id(), before) << coding << ": the request behind it never ran";
    }
    // Plain chunked still works. The chunk size is hexadecimal: 20 means 32 bytes, exactly the
    // length of the JSON text, and the chunk of size 0 ends the body. Connection: close lets
    // raw_exchange() finish. A changed body needs a new size.
    const std::string chunked = raw_exchange(
        server().port(), "POST /pages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n20\r\n"
                         "{\"room_id\":2,\"button_type_id\":1}\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.rfind("HTTP/1.1 201", 0), 0u) << chunked;
}

}  // namespace
}  // namespace bw::test
