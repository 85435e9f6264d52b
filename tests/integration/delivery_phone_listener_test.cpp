// The phone listener at base port + 1: its page, its cross-origin policy, no
// other path, stopping, and a phone port that is already taken.
#include "server/config/server_config.h"
#include "server/delivery/phone_listener.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

constexpr auto PATIENCE = 10s;  // upper bound for asynchronous steps

// A TCP socket bound to 127.0.0.1:`port`, listening when asked; -1 if the port is taken.
int bind_loopback(std::uint16_t port, bool listen_too) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The listen call is reached only when the bind worked and `listen_too` is set. Either failure
    // closes the socket before -1 goes back, so a caller that sees -1 has nothing to release.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listen_too && ::listen(s, 4) != 0)) {
        ::close(s);
        return -1;
    }
    return s;
}

// Probes by binding and closing again straight away. It does not listen, so the probe itself
// cannot be mistaken for a server by a connecting client.
bool port_free(std::uint16_t port) {
    const int s = bind_loopback(port, false);
    if (s < 0) return false;
    ::close(s);
    return true;
}

// A base port whose phone port is free too, below the ephemeral range and
// starting from the process id, so that tests running side by side differ.
std::uint16_t free_port_pair() {
    const unsigned start = static_cast<unsigned>(::getpid()) % 5000;
    for (unsigned i = 0; i < 5000; ++i) {
        // Bases are even and the phone port is the odd number above, so two different pairs cannot
        // overlap. With process id 12345 the start is 2345, the first base 20000 + 2 * 2345 =
        // 24690 and its phone port 24691. The modulo wraps the search, so 5000 steps visit each
        // pair once; the highest is 29998 with 29999.
        const auto base = static_cast<std::uint16_t>(20000 + 2 * ((start + i) % 5000));
        if (port_free(base) && port_free(base + 1)) return base;
    }
    throw std::runtime_error("no free port pair between 20000 and 30000");
}

// Polls because the listener opens its port on another thread, some time after start_phone() has
// returned. Success means only that a TCP connection was made: the probe closes it without sending
// a request.
bool accepts_connections(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
        // A new socket for each attempt, since a socket whose connect has failed cannot portably
        // be used to connect again.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (ok) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class DeliveryPhoneListener : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep the directories of different processes and tests
        // apart, so that one TearDown cannot remove files another test still serves.
        resources_ = std::filesystem::temp_directory_path() /
                     ("bw-delivery-phone-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(resources_ / "webclient");
        // The stream is a temporary, so the page is flushed and closed at the end of this
        // statement, before the server is started. The tests compare the served page with this
        // exact text.
        std::ofstream(resources_ / "webclient" / "index.html") << "<html><head><title>p</title></head><body></body></html>";
        base_port_ = free_port_pair();
        server_options options;
        options.resource_dir = resources_;
        options.env["BELLWICK_PORT"] = std::to_string(base_port_);
        server_ = std::make_unique<running_server>(options);
    }
    void TearDown() override {
        // This has to come before the server is destroyed, because the listener thread works with
        // handler services taken from that server's app.
        phone_ = {};  // requests stop and joins
        server_.reset();
        std::filesystem::remove_all(resources_);
    }
    // Returns at once, whether or not the port could be opened; tests wait with
    // accepts_connections() or join the thread. The short default delay keeps the run through all
    // the failed attempts quick.
    void start_phone(std::chrono::milliseconds retry_delay = 20ms) {
        delivery::phone_listener_options options;
        options.address = "127.0.0.1";
        options.retry_delay = retry_delay;
        const handler_services services = server_->app().handlers();
        // The lambda captures by value because the thread outlives this function's locals.
        // std::jthread passes its own stop token as the first argument, which is how
        // request_stop() reaches the listener.
        phone_ = std::jthread(
            [services, options](std::stop_token stop) { delivery::run_phone_listener(services, stop, options); });
    }
    std::uint16_t phone_port() const { return static_cast<std::uint16_t>(base_port_ + 1); }
    std::size_t log_count(const std::string& part) const {
        std::size_t n = 0;
        // Adds one for a line that contains the text, so a line with two occurrences still counts
        // once.
        for (const auto& line : server_->log_lines()) n += line.find(part) != std::string::npos;
        return n;
    }

    std::filesystem::path resources_;
    std::uint16_t base_port_ = 0;
    std::unique_ptr<running_server> server_;
    // Declared last and therefore destroyed first: even without TearDown the thread is stopped and
    // joined while `server_` still exists.
    std::jthread phone_;
};

TEST_F(DeliveryPhoneListener, PhonePageOnBasePortPlusOneNamesTheBasePort) {
    start_phone();
    ASSERT_TRUE(accepts_connections(phone_port()));
    const std::string own_page = "http://127.0.0.1:" + std::to_string(phone_port());
    const auto res = http_request(phone_port(), "GET", "/", "", {{"Origin", own_page}});
    EXPECT_EQ(res.status, 200);
    // The script goes in just before the closing head tag and names the base port, not the port
    // the page came from. With base port 24690 the page is fetched from 24691 and carries
    // window.BW_API_PORT=24690.
    EXPECT_EQ(res.body, "<html><head><title>p</title><script>window.BW_LAYOUT='phone';window.BW_API_PORT=" +
                            std::to_string(base_port_) + ";</script></head><body></body></html>");
    EXPECT_EQ(res.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(res.header("cache-control"), "no-store, must-revalidate");
    EXPECT_EQ(res.header("access-control-allow-origin"), own_page);
    // Both ports serve the same index.html, so this shows that the script is added to the phone
    // answer and not to the file.
    EXPECT_EQ(server_->get("/").body.find("BW_API_PORT"), std::string::npos)
        << "the base port keeps serving the full layout";
}

TEST(DeliveryPhonePort, FollowsTheConfiguredBasePort) {
    const auto cfg = config::resolve_server_config({{"BELLWICK_PORT", "9000"}}, {}, "/d", "/i", "/r");
    EXPECT_EQ(delivery::phone_port(cfg), 9001);
}

TEST_F(DeliveryPhoneListener, AnswersNoOtherPath) {
    start_phone();
    ASSERT_TRUE(accepts_connections(phone_port()));
    // An unknown path is 404 whatever the method, as POST /pages shows, while the known path "/"
    // with a wrong method is 405. /index.html is refused too, although that file is what "/"
    // delivers.
    static const struct {
        const char* method;
        const char* target;
        int status;
    } cases[] = {
        {"GET", "/health", 404},        {"GET", "/rooms", 404},      {"GET", "/docs", 404},
        {"GET", "/openapi.json", 404},  {"GET", "/index.html", 404}, {"GET", "/webclient/index.html", 404},
        {"GET", "/ws", 404},            {"POST", "/pages", 404},     {"POST", "/", 405},
        {"DELETE", "/", 405},
    };
    for (const auto& c : cases) {
        const auto res = http_request(phone_port(), c.method, c.target);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
        if (c.status == 404) {
            EXPECT_EQ(res.body, R"({"detail":"Not Found"})") << c.target;
        }
    }
}

TEST_F(DeliveryPhoneListener, CrossOriginPolicyAllowsGetWithContentTypeOnlyForThisServersPages) {
    start_phone();
    ASSERT_TRUE(accepts_connections(phone_port()));
    const std::string own_page = "http://localhost:" + std::to_string(phone_port());
    // One header outside the policy is enough for a refusal, even next to the allowed
    // Content-Type, as the last case shows.
    static const struct {
        const char* method;
        const char* headers;  // Access-Control-Request-Headers, empty: none
        int status;
    } cases[] = {
        {"GET", "Content-Type", 200}, {"GET", "", 200},           {"POST", "Content-Type", 400},
        {"PUT", "", 400},             {"GET", "X-BW-Key", 400},   {"GET", "Content-Type, X-BW-Session", 400},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> headers = {{"Origin", own_page},
                                                      {"Access-Control-Request-Method", c.method}};
        // An empty entry leaves the header out altogether instead of sending it with an empty
        // value.
        if (*c.headers) headers["Access-Control-Request-Headers"] = c.headers;
        const auto res = http_request(phone_port(), "OPTIONS", "/", "", headers);
        EXPECT_EQ(res.status, c.status) << c.method << " with [" << c.headers << "]";
        // Checked for the refused cases too: the origin is accepted there, so the 400 comes from
        // the method or the headers.
        EXPECT_EQ(res.header("access-control-allow-origin"), own_page) << c.method;
        if (c.status == 200) {
            EXPECT_EQ(res.header("access-control-allow-methods"), "GET");
            EXPECT_EQ(res.header("access-control-allow-headers"), "Content-Type");
        }
    }
    const auto page = http_request(phone_port(), "GET", "/", "", {{"Origin", own_page}});
    EXPECT_EQ(page.header("access-control-allow-origin"), own_page);
    // A foreign origin does not make a plain GET fail. The page is sent without the allow header,
    // and it is the browser that then keeps it from the foreign script.
    const auto elsewhere = http_request(phone_port(), "GET", "/", "", {{"Origin", "http://tablet.example"}});
    EXPECT_EQ(elsewhere.status, 200);
    EXPECT_EQ(elsewhere.header("access-control-allow-origin"), "");
    // GET is an allowed method and no extra headers are asked for, so only the origin can cause
    // this 400.
    const auto foreign_preflight = http_request(phone_port(), "OPTIONS", "/", "",
                                                {{"Origin", "http://tablet.example"},
                                                 {"Access-Control-Request-Method", "GET"}});
    EXPECT_EQ(foreign_preflight.status, 400);
    EXPECT_EQ(foreign_preflight.body, "Disallowed CORS origin");
}

TEST_F(DeliveryPhoneListener, RequestsForAnotherHostNameAre421) {
    start_phone();
    ASSERT_TRUE(accepts_connections(phone_port()));
    // The port is the right one, which leaves the host name as the only reason for the 421.
    const std::string rebound_host = "rebound.example:" + std::to_string(phone_port());
    const auto rebound = http_request(phone_port(), "GET", "/", "", {{"Host", rebound_host}});
    EXPECT_EQ(rebound.status, 421);
    EXPECT_EQ(http_request(phone_port(), "GET", "/", "", {{"Host", "localhost"}}).status, 200);
}

TEST_F(DeliveryPhoneListener, StopEndsTheListenerAndFreesThePort) {
    start_phone();
    ASSERT_TRUE(accepts_connections(phone_port()));
    phone_.request_stop();
    // join() returns only once run_phone_listener() has returned, so the port check below cannot
    // run too early.
    phone_.join();
    EXPECT_TRUE(port_free(phone_port()));
    EXPECT_EQ(log_count("Phone-port"), 0u);
}

TEST_F(DeliveryPhoneListener, TakenPortThreeAttemptsThenThePagingServerKeepsServing) {
    // The port must be occupied before the listener starts, or its first attempt would succeed.
    const int occupant = bind_loopback(phone_port(), true);
    ASSERT_GE(occupant, 0);
    start_phone();
    phone_.join();  // gives up by itself after the third attempt
    ::close(occupant);
    const std::string port = std::to_string(phone_port());
    std::vector<std::string> phone_lines;
    for (const auto& line : server_->log_lines())
        if (line.find("Phone") != std::string::npos) phone_lines.push_back(line);
    // Three failed attempts and one closing message. This is an ASSERT because the lines are
    // indexed up to 3 below.
    ASSERT_EQ(phone_lines.size(), 4u);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::string prefix = "ERROR:phone:Phone-port (" + port + ") failed on attempt " +
                                   std::to_string(attempt) + "/3: ";
        // rfind with position 0 matches only at the start of the line, so this is a prefix test;
        // the system's own error text follows the prefix.
        EXPECT_EQ(phone_lines[attempt - 1].rfind(prefix, 0), 0u) << phone_lines[attempt - 1];
        EXPECT_NE(phone_lines[attempt - 1].find("in use"), std::string::npos) << phone_lines[attempt - 1];
    }
    EXPECT_EQ(phone_lines[3], "ERROR:phone:Phone client server could NOT start on port " + port +
                                  " — phones won't be able to reach the phone view. Is that port already in use?");
    EXPECT_EQ(server_->get("/health").status, 200);
    EXPECT_EQ(server_->get("/").status, 200);
}

TEST_F(DeliveryPhoneListener, PortFreedDuringRetriesIsTakenOnALaterAttempt) {
    int occupant = bind_loopback(phone_port(), true);
    ASSERT_GE(occupant, 0);
    // A full second between attempts leaves time to see the first failure in the log and free the
    // port. With the default 20ms all attempts could be used up first.
    start_phone(1s);
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (log_count("failed on attempt 1/3") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ::close(occupant);
    // The occupant was listening too and would have accepted this probe, so it must be closed
    // before the connection can prove anything about the phone listener.
    ASSERT_TRUE(accepts_connections(phone_port()));
    EXPECT_EQ(http_request(phone_port(), "GET", "/").status, 200);
    EXPECT_EQ(log_count("could NOT start"), 0u);
    // A second failed attempt is tolerated; what matters is that the port was taken by the third
    // at the latest.
    EXPECT_EQ(log_count("failed on attempt 3/3"), 0u);
}

}  // namespace
}  // namespace bw::test
