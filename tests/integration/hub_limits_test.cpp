// What one screen, or a page elsewhere, can do to the hub: the Origin check,
// the connection cap, the message rate, the idle close on the monotonic clock,
// message size and shape, REGISTER fields and quoted log lines.
#include "server/hub/client_protocol.h"
#include "server/hub/connection_manager.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// The Origin that the first test sends to both WebSocket addresses; its host is not one the server
// delivers pages from.
const std::map<std::string, std::string> UPGRADE_FROM_ELSEWHERE = {{"Origin", "http://evil.example"}};

// Without a room the message still carries room_name, as an empty string.
json register_as(const std::string& device, const std::string& name, const std::string& room = "") {
    return json{{"event", "REGISTER"}, {"device_id", device}, {"device_name", name}, {"room_name", room}};
}

// Waits for a PING from a heartbeat that ran at `at` on the server's clock
// (PINGs sent before the clock was moved may still be waiting to be read).
bool ping_at(ws_client& screen, time_point at) {
    // The tests move the server's clock by hand, so it stands still between steps and heartbeats
    // at one setting carry the same stamp. That is why a test can ask twice for the same time and
    // get two different PINGs.
    const std::string stamp = format_timestamp(at);
    // Measured on the real clock, because the server's own clock does not move while this waits.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto ping = screen.next_event("PING", 2s);
        // Two seconds without a PING end the wait early; a PING with an older stamp is only
        // skipped.
        if (!ping) return false;
        if (ping->value("timestamp", "") == stamp) return true;
    }
    return false;
}

// Drives the handshake with different Origin headers and looks at the status alone: 101 opens the
// connection, 403 refuses it before an entry is made in the registry.
TEST(HubOrigin, PagesOfOtherSitesAreRefused403AndLoggedOncePerSpell) {
    running_server s;
    for (const char* target : {"/ws", "/ws/admin_stats"}) {
        const auto refused = ws_handshake(s.port(), target, UPGRADE_FROM_ELSEWHERE);
        EXPECT_EQ(refused.status, 403) << target;
        EXPECT_EQ(refused.body,
                  R"({"detail":"WebSocket connections are accepted only from pages this server delivered."})")
            << target;
    }
    // Both targets were refused for the same Origin just above, yet one line is expected: the
    // second refusal falls into the same spell.
    EXPECT_EQ(s.log_count("WARNING:hub:WebSocket refused for 127.0.0.1: Origin 'http://evil.example' is not this server"),
              1u);
    EXPECT_EQ(s.app().manager.clients().size(), 0u);
    const std::string port = std::to_string(s.port());
    // The accepted list also holds a local page on the next port: with the server on 40000, one
    // from 40001 is let in.
    const std::string phone_port = std::to_string(s.port() + 1);
    const std::map<std::string, std::string> allowed[] = {
        {},
        {{"Origin", "http://127.0.0.1:" + port}},
        {{"Origin", "http://localhost:" + phone_port}},
        {{"Origin", "http://[::1]:" + port}},
        {{"Origin", "http://localhost"}},  // a program on this machine
    };
    // The first set has no Origin at all and must be accepted, as programs that are not browsers
    // send none.
    for (const auto& headers : allowed) {
        const auto res = ws_handshake(s.port(), "/ws", headers);
        // at() throws for a missing key, so the set without an Origin needs its own label.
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

// Fills the three places with two screens and one administrator, then checks the refusal, its
// single warning and that a place comes free again.
TEST(HubCap, ConnectionsBeyondTheCapAreRefusedUntilOneCloses) {
    running_server s(server_options{.max_ws_connections = 3});
    EXPECT_TRUE(s.log_contains("; at most 3 WebSocket connections"));
    auto first = s.connect_ws();
    // Waiting for the first message makes sure this connection is already open on the server and
    // counted before the next one asks.
    ASSERT_TRUE(first->next_event("INIT"));
    auto second = s.connect_ws();
    ASSERT_TRUE(second->next_event("INIT"));
    auto admin = s.connect_ws("/ws/admin_stats?key=" + s.admin_key());
    ASSERT_TRUE(admin->next_event("DEVICE_STATS")) << "the administrators' stream counts too";
    // The second attempt is there for the log: two refusals, one warning.
    for (int i = 0; i < 2; ++i) {
        const auto refused = ws_handshake(s.port(), "/ws");
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(refused.body, R"({"detail":"Too many connections: this server takes at most 3 screens at once."})");
    }
    EXPECT_EQ(s.log_count("WARNING:hub:WebSocket refused: 3 connections are open, the most this server takes"), 1u)
        << "one warning while the cap holds";
    first->close();
    // The server learns of the close a little later, so the handshake is repeated until one gets
    // through.
    ASSERT_TRUE(eventually([&] { return ws_handshake(s.port(), "/ws").status == 101; })) << "a closed one frees its place";
    EXPECT_EQ(s.get("/health").status, 200) << "HTTP has a cap of its own";
}

// The clock is set by hand, so all messages sent between two steps fall into the same second
// however slow the machine is.
TEST(HubRate, MoreThanTwentyRegistersOrChatsInASecondCloseTheConnection1008) {
    running_server s(server_options{.manual_clock = true});
    auto tablet = s.connect_ws();
    ASSERT_TRUE(tablet->next_event("INIT"));
    auto watcher = s.connect_ws();
    ASSERT_TRUE(watcher->next_event("INIT"));
    for (int second = 0; second < 3; ++second) {
        for (int i = 0; i < 20; ++i) {
            // Even numbers register and odd ones chat, ten of each in a round. Both kinds share
            // one count; with a count for each kind, the limit would not be reached here.
            const json message = i % 2 ? json{{"event", "CHAT_MESSAGE"}, {"to_device_id", "nobody"}, {"content", "hi"}}
                                       : register_as("tab-1", "Tablet");
            ASSERT_TRUE(tablet->send_json(message));
        }
        // This is the 21st message of the second and is answered, so a PING does not use up the
        // allowance. Its PONG also shows that the twenty before it were handled before the clock
        // moves on.
        tablet->send_json({{"event", "PING"}});
        ASSERT_TRUE(tablet->next_event("PONG")) << "twenty a second is allowed, second " << second;
        s.clock().advance(1s);
    }
    // The clock stands still here, so the last of the 21 goes over the limit. The result of
    // sending is ignored because the server may already be closing.
    for (int i = 0; i < 21; ++i) tablet->send_json(register_as("tab-1", "Tablet"));
    ASSERT_TRUE(eventually([&] { return tablet->closed(); }));
    EXPECT_EQ(tablet->close_code(), 1008);
    EXPECT_TRUE(s.log_contains("WARNING:hub:Closing 'Tablet': more than 20 REGISTER or CHAT_MESSAGE messages in a second"));
    watcher->send_json({{"event", "PING"}});
    EXPECT_TRUE(watcher->next_event("PONG")) << "other screens go on";
    // One entry is left, that of the watcher.
    EXPECT_TRUE(eventually([&] { return s.get("/devices").json_body().size() == 1; })) << "its entry is gone";
}

// The heartbeat runs on a real interval of 100 ms while the time it judges by is moved by hand, so
// ten minutes pass in a few steps.
TEST(HubIdle, AConnectionOfflineForTenMinutesIsClosedAndLogged) {
    running_server s(server_options{.manual_clock = true, .heartbeat_interval = 100ms});
    auto tablet = s.connect_ws();
    ASSERT_TRUE(tablet->next_event("INIT"));
    tablet->send_json(register_as("tab-1", "Quiet tablet", "Op 3"));
    // The clock may move only after the registration was handled. A message handled after the step
    // would make the tablet look freshly heard from, and the 601 s below would not come out.
    ASSERT_TRUE(eventually([&] { return s.log_contains("Registered: 'Quiet tablet'"); })) << "last seen now";
    s.clock().advance(599s);
    ASSERT_TRUE(ping_at(*tablet, s.clock().now()));
    // A second PING with the same stamp comes from a later heartbeat, so the round that sent the
    // first one ended without closing the tablet.
    ASSERT_TRUE(ping_at(*tablet, s.clock().now())) << "the heartbeat at 599 s went on";
    EXPECT_FALSE(tablet->closed()) << "offline, but not yet for ten minutes";
    // 599 s and 2 s make 601 s of silence, one past the 600 s limit, and the log line names that
    // sum.
    s.clock().advance(2s);
    ASSERT_TRUE(eventually([&] { return tablet->closed(); }));
    EXPECT_EQ(tablet->close_code(), 1001);
    EXPECT_TRUE(s.log_contains("WARNING:heartbeat:Closing 'Quiet tablet' ('Op 3'): offline for 601s"));
    EXPECT_TRUE(eventually([&] { return s.get("/devices").json_body().empty(); }));
}

// Moves the wall clock apart from the time that passes. Silence must be measured by the latter,
// while the PING stamps follow the former.
TEST(HubIdle, StepsOfTheWallClockNeitherCloseLiveScreensNorHideSilentOnes) {
    running_server s(server_options{.manual_clock = true, .heartbeat_interval = 100ms});
    auto tablet = s.connect_ws();
    ASSERT_TRUE(tablet->next_event("INIT"));
    tablet->send_json(register_as("tab-1", "Tablet", "Op 1"));
    ASSERT_TRUE(eventually([&] { return s.log_contains("Registered: 'Tablet'"); }));
    // The tablet is the only connection, so it is entry 0.
    const auto status = [&] { return s.get("/devices").json_body()[0]["status"].get<std::string>(); };

    // Eleven minutes is more than the idle limit of ten: if silence were taken from the wall
    // clock, the next heartbeat would close the tablet.
    s.clock().step_wall(11min);  // the time service corrects a clock that was behind
    ASSERT_TRUE(ping_at(*tablet, s.clock().now()));
    ASSERT_TRUE(ping_at(*tablet, s.clock().now())) << "a second heartbeat after the step";
    EXPECT_FALSE(tablet->closed()) << "a step of the wall clock is no silence";
    EXPECT_EQ(status(), "online");

    s.clock().step_wall(-1h);
    // By the wall clock the tablet was now heard from in the future, 660 - 3600 + 95 = -2845 s
    // ago. Only elapsed time gives the 95 s that make it offline.
    s.clock().advance(95s);  // silent for 95 s
    ASSERT_TRUE(ping_at(*tablet, s.clock().now()));
    EXPECT_TRUE(eventually([&] { return status() == "offline"; })) << "a clock set back does not hide silence";
}

// An object of `members` members (the first is "event":"PING") with short distinct keys.
std::string ping_with_members(std::size_t members) {
    // Two characters out of these 62 give 62 * 62 = 3844 different keys; from there on the key is
    // "k" and the number. Member 63 is "11" and member 3844 is "k3844", so no key repeats and the
    // parsed object keeps its full number of members.
    static const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text = R"({"event":"PING")";
    // Starts at 1 because "event" is already the first member.
    for (std::size_t i = 1; i < members; ++i) {
        const std::string key = i < digits.size() * digits.size()
                                    ? std::string{digits[i / digits.size()], digits[i % digits.size()]}
                                    : "k" + std::to_string(i);
        text += ",\"" + key + "\":0";
    }
    return text + "}";
}

// Tells two limits apart, the size of a message and the number of its members, by their close
// codes, and checks the last number that is still allowed.
TEST(HubMessages, LargeOrManyKeyMessagesCloseTheConnectionWhileOthersAreServed) {
    running_server s;
    auto watcher = s.connect_ws();
    ASSERT_TRUE(watcher->next_event("INIT"));
    static const struct {
        const char* name;
        std::size_t members;
        int close_code;  // 0: answered and kept open
    } cases[] = {
        {"6,000 members in 60 KB: over the message size", 6000, 1009},
        {"1,001 members within the size", 1001, 1003},
        {"1,000 members", 1000, 0},
    };
    std::vector<std::unique_ptr<ws_client>> screens;
    for (const auto& c : cases) {
        auto screen = s.connect_ws();
        ASSERT_TRUE(screen->next_event("INIT")) << c.name;
        const std::string message = ping_with_members(c.members);
        // Checks the case itself: only the one that expects 1009 may be over the size. The 1,001
        // members take 15 + 1000 * 7 + 1 = 7016 bytes, so their refusal comes from the number of
        // members.
        ASSERT_EQ(message.size() > hub::MAX_CLIENT_MESSAGE, c.close_code == 1009) << c.name << ": " << message.size();
        // The answer is not awaited here; the three messages are under way together when the
        // watcher asks.
        screen->send_text(message);
        screens.push_back(std::move(screen));
    }
    watcher->send_json({{"event", "PING"}});
    EXPECT_TRUE(watcher->next_event("PONG")) << "an ordinary message is answered meanwhile";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        ws_client& screen = *screens[i];
        if (c.close_code == 0) {
            EXPECT_TRUE(screen.next_event("PONG")) << c.name;
            EXPECT_FALSE(screen.closed()) << c.name;
            continue;
        }
        EXPECT_TRUE(eventually([&] { return screen.closed(); })) << c.name;
        EXPECT_EQ(screen.close_code(), c.close_code) << c.name;
    }
    auto chatter = s.connect_ws();
    ASSERT_TRUE(chatter->next_event("INIT"));
    chatter->send_json(register_as("tab-c", "Chatter"));
    // Addressed to the sender's own device, so one connection is enough to see the message
    // delivered.
    chatter->send_json({{"event", "CHAT_MESSAGE"}, {"to_device_id", "tab-c"}, {"content", std::string(2000, 'x')}});
    const auto echoed = chatter->next_event("CHAT_MESSAGE");
    ASSERT_TRUE(echoed) << "a chat message of the web client's 2,000 characters fits";
    EXPECT_EQ((*echoed)["content"].get<std::string>().size(), 2000u);
}

// Sends a first registration at or beyond the limits that is accepted and cut, then two with ids
// that are refused. Names are shortened, but an id identifies the device, so a bad one ends the
// connection.
TEST(HubRegister, NamesAreCutAt64CodePointsAndIdsBeyond128AsciiCharactersAreRefused) {
    running_server s;
    auto watcher = s.connect_ws();
    ASSERT_TRUE(watcher->next_event("INIT"));
    auto tablet = s.connect_ws();
    ASSERT_TRUE(tablet->next_event("INIT"));
    const std::string longest_id(128, 'd');
    // The accented letter is the 64th code point and takes two bytes in UTF-8, so the cut falls
    // after byte 65. A cut at 64 bytes would leave half a letter.
    tablet->send_json({{"event", "REGISTER"},
                       {"device_id", longest_id},
                       {"device_name", std::string(63, 'a') + "\u00e9" + std::string(5000, 'z')},
                       {"room_name", std::string(70, 'r')},
                       {"user_name", "\u00fc" + std::string(100, 'u')}});
    const auto update = watcher->next_event("DEVICES_UPDATE");
    ASSERT_TRUE(update);
    ASSERT_EQ((*update)["devices"].size(), 1u);
    const json& device = (*update)["devices"][0];
    EXPECT_EQ(device["device_id"], longest_id);
    EXPECT_EQ(device["device_name"], std::string(63, 'a') + "\u00e9") << "cut after the 64th code point, not inside it";
    // The same limit with the two-byte letter in front: one and 63 make 64 code points.
    EXPECT_EQ(device["user_name"], "\u00fc" + std::string(63, 'u'));
    // Entry 0 is the watcher, which never registered but is listed by /devices; the tablet
    // connected second.
    EXPECT_EQ(s.get("/devices").json_body()[1]["room_name"], std::string(64, 'r'));

    // The first id is one character over the limit, the second short enough but not ASCII.
    static const struct {
        const char* name;
        std::string device_id;
    } refused[] = {{"129 characters", std::string(129, 'd')}, {"not ASCII", "tablet-\u00e9"}};
    for (const auto& c : refused) {
        auto screen = s.connect_ws();
        ASSERT_TRUE(screen->next_event("INIT")) << c.name;
        screen->send_json(register_as(c.device_id, "Screen"));
        ASSERT_TRUE(eventually([&] { return screen->closed(); })) << c.name;
        EXPECT_EQ(screen->close_code(), 1008) << c.name;
        EXPECT_EQ(screen->close_reason(), "device_id must be at most 128 ASCII characters") << c.name;
    }
    watcher->send_json({{"event", "PING"}});
    EXPECT_TRUE(watcher->next_event("PONG"));
    // The watcher and the tablet remain.
    EXPECT_EQ(s.get("/devices").json_body().size(), 2u) << "the refused screens are gone";
}

TEST(HubLog, ClientTextIsQuotedSoItCannotForgeALogLine) {
    running_server s;
    auto tablet = s.connect_ws();
    ASSERT_TRUE(tablet->next_event("INIT"));
    // A line break in the name and both kinds of quotation mark in the room are what could end a
    // quoted field or a log line early.
    tablet->send_json(register_as("tab-1", "Op 1\nERROR:server:forged", "It's \"3\""));
    ASSERT_TRUE(eventually([&] { return s.log_contains("Registered: "); }));
    // In the raw string \n is a backslash and an n. The break is written as those two characters,
    // the single quote gets a backslash, and the double quotes stay as they are because the field
    // is closed by single ones.
    EXPECT_TRUE(s.log_contains(R"(INFO:hub:Registered: 'Op 1\nERROR:server:forged'  room='It\'s "3"')"));
    for (const auto& line : s.log_lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

}  // namespace
}  // namespace bw::test
