// What one screen, or a page elsewhere, can do to the hub: the Origin check,
// the connection cap, the message rate, the idle close and quoted log lines.
#include "server/hub/connection_manager.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

const std::map<std::string, std::string> UPGRADE_FROM_ELSEWHERE = {{"Origin", "http://evil.example"}};

json register_as(const std::string& device, const std::string& name, const std::string& room = "") {
    return json{{"event", "REGISTER"}, {"device_id", device}, {"device_name", name}, {"room_name", room}};
}

// Waits for a PING from a heartbeat that ran at `at` on the server's clock
// (PINGs sent before the clock was moved may still be waiting to be read).
bool ping_at(ws_client& screen, time_point at) {
    const std::string stamp = format_timestamp(at);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto ping = screen.next_event("PING", 2s);
        if (!ping) return false;
        if (ping->value("timestamp", "") == stamp) return true;
    }
    return false;
}

TEST(HubOrigin, PagesOfOtherSitesAreRefused403AndLoggedOncePerSpell) {
    running_server s;
    for (const char* target : {"/ws", "/ws/admin_stats"}) {
        const auto refused = ws_handshake(s.port(), target, UPGRADE_FROM_ELSEWHERE);
        EXPECT_EQ(refused.status, 403) << target;
        EXPECT_EQ(refused.body,
                  R"({"detail":"WebSocket connections are accepted only from pages this server delivered."})")
            << target;
    }
    EXPECT_EQ(s.log_count("WARNING:hub:WebSocket refused for 127.0.0.1: Origin 'http://evil.example' is not this server"),
              1u);
    EXPECT_EQ(s.app().manager.clients().size(), 0u);
    const std::string port = std::to_string(s.port());
    const std::string phone_port = std::to_string(s.port() + 1);
    const std::map<std::string, std::string> allowed[] = {
        {},
        {{"Origin", "http://127.0.0.1:" + port}},
        {{"Origin", "http://localhost:" + phone_port}},
        {{"Origin", "http://[::1]:" + port}},
        {{"Origin", "http://localhost"}},  // a program on this machine
    };
    for (const auto& headers : allowed) {
        const auto res = ws_handshake(s.port(), "/ws", headers);
        EXPECT_EQ(res.status, 101) << (headers.count("Origin") ? headers.at("Origin") : "no Origin");
    }
    // Names that only end like ours, and pages whose own host name was pointed
    // at this server, are no pages of it.
    const std::map<std::string, std::string> refused[] = {
        {{"Origin", "http://app.localhost:" + port}},
        {{"Origin", "http://evillocalhost:" + port}},
        {{"Host", "127.0.0.1:" + port}, {"Origin", "http://192.168.1.21:" + port}},
    };
    for (const auto& headers : refused)
        EXPECT_EQ(ws_handshake(s.port(), "/ws", headers).status, 403) << headers.at("Origin");
}

TEST(HubCap, ConnectionsBeyondTheCapAreRefusedUntilOneCloses) {
    running_server s(server_options{.max_ws_connections = 3});
    EXPECT_TRUE(s.log_contains("; at most 3 WebSocket connections"));
    auto first = s.connect_ws();
    ASSERT_TRUE(first->next_event("INIT"));
    auto second = s.connect_ws();
    ASSERT_TRUE(second->next_event("INIT"));
    auto admin = s.connect_ws("/ws/admin_stats?key=" + s.admin_key());
    ASSERT_TRUE(admin->next_event("DEVICE_STATS")) << "the administrators' stream counts too";
    for (int i = 0; i < 2; ++i) {
        const auto refused = ws_handshake(s.port(), "/ws");
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(refused.body, R"({"detail":"Too many connections: this server takes at most 3 screens at once."})");
    }
    EXPECT_EQ(s.log_count("WARNING:hub:WebSocket refused: 3 connections are open, the most this server takes"), 1u)
        << "one warning while the cap holds";
    first->close();
    ASSERT_TRUE(eventually([&] { return ws_handshake(s.port(), "/ws").status == 101; })) << "a closed one frees its place";
    EXPECT_EQ(s.get("/health").status, 200) << "HTTP has a cap of its own";
}

TEST(HubRate, MoreThanTwentyRegistersOrChatsInASecondCloseTheConnection1008) {
    running_server s(server_options{.manual_clock = true});
    auto tablet = s.connect_ws();
    ASSERT_TRUE(tablet->next_event("INIT"));
    auto watcher = s.connect_ws();
    ASSERT_TRUE(watcher->next_event("INIT"));
    for (int second = 0; second < 3; ++second) {
        for (int i = 0; i < 20; ++i) {
            const json message = i % 2 ? json{{"event", "CHAT_MESSAGE"}, {"to_device_id", "nobody"}, {"content", "hi"}}
                                       : register_as("tab-1", "Tablet");
            ASSERT_TRUE(tablet->send_json(message));
        }
        tablet->send_json({{"event", "PING"}});
        ASSERT_TRUE(tablet->next_event("PONG")) << "twenty a second is allowed, second " << second;
        s.clock().advance(1s);
    }
    for (int i = 0; i < 21; ++i) tablet->send_json(register_as("tab-1", "Tablet"));
    ASSERT_TRUE(eventually([&] { return tablet->closed(); }));
    EXPECT_EQ(tablet->close_code(), 1008);
    EXPECT_TRUE(s.log_contains("WARNING:hub:Closing 'Tablet': more than 20 REGISTER or CHAT_MESSAGE messages in a second"));
    watcher->send_json({{"event", "PING"}});
    EXPECT_TRUE(watcher->next_event("PONG")) << "other screens go on";
    EXPECT_TRUE(eventually([&] { return s.get("/devices").json_body().size() == 1; })) << "its entry is gone";
}

TEST(HubIdle, AConnectionOfflineForTenMinutesIsClosedAndLogged) {
    running_server s(server_options{.manual_clock = true, .heartbeat_interval = 100ms});
    auto tablet = s.connect_ws();
    ASSERT_TRUE(tablet->next_event("INIT"));
    tablet->send_json(register_as("tab-1", "Quiet tablet", "Op 3"));
    ASSERT_TRUE(eventually([&] { return s.log_contains("Registered: 'Quiet tablet'"); })) << "last seen now";
    s.clock().advance(599s);
    ASSERT_TRUE(ping_at(*tablet, s.clock().now()));
    ASSERT_TRUE(ping_at(*tablet, s.clock().now())) << "the heartbeat at 599 s went on";
    EXPECT_FALSE(tablet->closed()) << "offline, but not yet for ten minutes";
    s.clock().advance(2s);
    ASSERT_TRUE(eventually([&] { return tablet->closed(); }));
    EXPECT_EQ(tablet->close_code(), 1001);
    EXPECT_TRUE(s.log_contains("WARNING:heartbeat:Closing 'Quiet tablet' ('Op 3'): offline for 601s"));
    EXPECT_TRUE(eventually([&] { return s.get("/devices").json_body().empty(); }));
}

TEST(HubLog, ClientTextIsQuotedSoItCannotForgeALogLine) {
    running_server s;
    auto tablet = s.connect_ws();
    ASSERT_TRUE(tablet->next_event("INIT"));
    tablet->send_json(register_as("tab-1", "Op 1\nERROR:server:forged", "It's \"3\""));
    ASSERT_TRUE(eventually([&] { return s.log_contains("Registered: "); }));
    EXPECT_TRUE(s.log_contains(R"(INFO:hub:Registered: 'Op 1\nERROR:server:forged'  room='It\'s "3"')"));
    for (const auto& line : s.log_lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

}  // namespace
}  // namespace bw::test
