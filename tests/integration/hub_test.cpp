// The client WebSocket protocol, the registry and the administrators' stream.
#include "server/access/sessions.h"
#include "server/common/event_loop.h"
#include "server/hub/client_protocol.h"
#include "server/hub/connection_manager.h"
#include "server/hub/heartbeat.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_client_frame.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#include <poll.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Writes straight to the database without going through a request, so the tests use it to prepare
// rows before the clients that should see them connect.
void exec_sql(running_server& s, const std::string& sql) {
    auto db = s.app().db.get_db();
    db.exec(sql);
}

// Gives the new row's id. The pin hash is only a filler: the tests sign users in with
// issue_session() and do not use a PIN.
std::int64_t add_user(running_server& s, const std::string& username, const std::string& display) {
    auto db = s.app().db.get_db();
    SQLite::Statement ins(db, "INSERT INTO bw_users (username, pin_hash, display_name, created_at) "
                              "VALUES (?, 'x', ?, '2026-01-01T00:00:00+00:00')");
    ins.bind(1, username);
    ins.bind(2, display);
    ins.exec();
    return db.getLastInsertRowid();
}

// Counts the screens' connections, registered or not. Administrators' streams are not among them,
// as the tests that keep one open and still expect 1 show.
std::size_t registry_size(running_server& s) {
    std::size_t n = 0;
    s.on_loop([&] { n = s.app().manager.clients().size(); });
    return n;
}

// The device name is derived from the id, so "tab-1" is called "tab-1-name". The room is sent even
// when empty, while an empty token or user name is left out of the message entirely.
json register_message(const std::string& device, const std::string& room = "", const std::string& token = "",
                      const std::string& user_name = "") {
    json m = {{"event", "REGISTER"}, {"device_id", device}, {"room_name", room}, {"device_name", device + "-name"}};
    if (!token.empty()) m["token"] = token;
    if (!user_name.empty()) m["user_name"] = user_name;
    return m;
}

// Prepares rooms and pages in the database and compares the first message with it. The texts are
// compared as dumped strings, so the order of the fields is checked along with their values.
TEST(Hub, InitSnapshotListsActiveRoomsEveryTypeAndOpenPagesOldestFirst) {
    // One minute after the oldest page: the escalation check finds none due.
    using namespace std::chrono;
    running_server s{server_options{.manual_clock = true, .clock_start = sys_days{year{2026} / 1 / 1} + minutes(1)}};
    exec_sql(s, "UPDATE rooms SET active = 0 WHERE id = 2");
    // The ids follow the order of insertion, not of time: page 1 is from January 2, page 2 from
    // January 1, page 3 from January 3.
    exec_sql(s, "INSERT INTO pages (room_id, button_type_id, created_at) VALUES "
                "(3, 1, '2026-01-02T00:00:00+00:00'), (2, 4, '2026-01-01T00:00:00+00:00'), "
                "(1, 2, '2026-01-03T00:00:00+00:00')");
    // Page 3 is thereby closed. Pages 2 and 1 stay open, and by age page 2 comes first although
    // its id is higher.
    exec_sql(s, "UPDATE pages SET acknowledged = 1 WHERE room_id = 1");
    auto ws = s.connect_ws();
    // Takes the very next message of any kind; next_event("INIT") would skip others and hide one
    // that came earlier.
    const auto init = ws->next_json();
    ASSERT_TRUE(init);
    EXPECT_EQ((*init)["event"], "INIT");
    ASSERT_EQ((*init)["rooms"].size(), 8u);
    EXPECT_EQ((*init)["rooms"][0].dump(),
              R"({"id":1,"name":"Op 1","description":"Operatory 1","color":"#1565C0","status":"available",)"
              R"("status_since":null,"sticky_note":""})");
    EXPECT_EQ((*init)["button_types"].size(), 6u);
    EXPECT_EQ((*init)["button_types"][0].dump(),
              R"({"id":1,"label":"Doctor Needed","color":"#FFC107","icon":"medical_services",)"
              R"("flash_speed":"slow","sound_file":"","escalate_after_minutes":null})");
    ASSERT_EQ((*init)["active_pages"].size(), 2u);
    EXPECT_EQ((*init)["active_pages"][0].dump(),
              R"({"page_id":2,"room_id":2,"room":"Op 2","type":"Urgent","color":"#F44336",)"
              R"("flash_speed":"fast","sound_file":"","timestamp":"2026-01-01T00:00:00+00:00",)"
              R"("on_the_way_by":null,"on_the_way_at":null,"escalated":false})")
        << "a page of a removed room is still open";
}

// A thread broadcasts without pause while twenty clients connect one after the other. A new
// connection must not get a broadcast before its snapshot.
TEST(Hub, InitIsAlwaysFirstEvenDuringBroadcasts) {
    running_server s;
    std::atomic<bool> running{true};
    std::thread noise([&] {
        while (running) {
            s.app().manager.broadcast(json{{"event", "NOISE"}});
            std::this_thread::sleep_for(100us);
        }
    });
    std::vector<std::string> firsts;
    for (int i = 0; i < 20; ++i) {
        auto ws = s.connect_ws();
        const auto first = ws->next_json();
        // When nothing arrives, a word is filed in its place, so the comparison below shows which
        // client got no message.
        firsts.push_back(first ? (*first)["event"].get<std::string>() : "nothing");
    }
    running = false;
    noise.join();
    EXPECT_EQ(firsts, std::vector<std::string>(20, "INIT"));
}

// Follows one tablet from an empty entry to a registered one, through the update the other screens
// get and through the full record of /devices.
TEST(Hub, RegisterFillsTheEntryAndAnnouncesDevices) {
    running_server s;
    auto watcher = s.connect_ws();
    ASSERT_TRUE(watcher->next_event("INIT"));
    auto tablet = s.connect_ws();
    ASSERT_TRUE(tablet->next_event("INIT"));

    // Has a room but no device id. It is still announced, with an empty list, and the next
    // registration on the same connection completes the same entry.
    tablet->send_json({{"event", "REGISTER"}, {"room_name", "Op 1"}});
    auto update = watcher->next_event("DEVICES_UPDATE");
    ASSERT_TRUE(update);
    EXPECT_EQ((*update)["devices"].size(), 0u) << "no device id, not listed";

    tablet->send_json(register_message("tab-1", "Op 1"));
    update = watcher->next_event("DEVICES_UPDATE");
    ASSERT_TRUE(update);
    // No user name was sent and no session given, so the device name stands in for it.
    EXPECT_EQ(update->dump(),
              R"({"event":"DEVICES_UPDATE","devices":[{"device_id":"tab-1","device_name":"tab-1-name",)"
              R"("user_name":"tab-1-name"}]})");
    const auto devices = s.get("/devices").json_body();
    ASSERT_EQ(devices.size(), 2u);
    // Entries follow the order of connection: the watcher is 0 and the tablet 1.
    const auto& record = devices[1];
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "ip", "device_id", "room_name", "device_name", "user_id",
                                              "user_name", "connected_at", "last_seen", "latency_ms", "status"}));
    EXPECT_EQ(record["room_name"], "Op 1");
    // Null until a PONG has answered a ping.
    EXPECT_EQ(record["latency_ms"], nullptr);
    EXPECT_EQ(record["status"], "online");
    EXPECT_EQ(devices[0]["device_name"], "127.0.0.1") << "an unregistered entry shows its address";
    // A stamp such as 2026-01-01T00:00:00+00:00 has 19 characters for date and time and 6 for the
    // offset; fractions of a second would make it longer.
    EXPECT_EQ(record["connected_at"].get<std::string>().size(), 25u) << "whole seconds";
}

// Registers four devices with different tokens. A valid session decides the user's name, even over
// the name typed in the message; without one the typed name stands and the user id is 0.
TEST(Hub, RegisterResolvesTheSessionUser) {
    running_server s;
    // A display name of blanks counts as none, so this user is shown as ABC. The spaces around the
    // next one are trimmed.
    const auto blank = add_user(s, "ABC", "   ");
    const auto named = add_user(s, "XYZ", " Dr. Who ");
    const std::string blank_token = access::issue_session(s.app().staff, blank);
    const std::string named_token = access::issue_session(s.app().staff, named);
    // Written by hand with a past end date. The token in the table is the word "expired" itself,
    // which the third case sends as it is; "unknown" has no row at all.
    exec_sql(s, "INSERT INTO sessions (token, user_id, created_at, expires_at) VALUES "
                "('expired', " + std::to_string(named) + ", 'x', '2000-01-01T00:00:00+00:00')");
    static const struct {
        const char* token;
        std::int64_t user_id;
        const char* user_name;
    } cases[] = {
        {"blank", 0, "ABC"}, {"named", 0, "Dr. Who"}, {"expired", 0, "typed"}, {"unknown", 0, "typed"},
        // user_id of each entry is checked through /devices below
    };
    std::vector<std::unique_ptr<ws_client>> clients;
    for (const auto& c : cases) {
        clients.push_back(s.connect_ws());
        auto& ws = clients.back();
        ASSERT_TRUE(ws->next_event("INIT"));
        std::string token = c.token;
        // Tokens are issued at run time, so the table above holds only words that are replaced
        // here.
        if (token == "blank") token = blank_token;
        if (token == "named") token = named_token;
        ws->send_json(register_message(std::string("dev-") + c.token, "", token, "typed"));
        const auto update = ws->next_event("DEVICES_UPDATE");
        ASSERT_TRUE(update) << c.token;
        // The update also lists the devices of the earlier rounds, so the new one is looked up by
        // its id. The flag makes a missing entry fail, where the loop alone would pass without
        // comparing anything.
        bool found = false;
        for (const auto& d : (*update)["devices"])
            if (d["device_id"] == std::string("dev-") + c.token) {
                found = true;
                EXPECT_EQ(d["user_name"], c.user_name) << c.token;
            }
        EXPECT_TRUE(found) << c.token;
    }
    const auto devices = s.get("/devices").json_body();
    ASSERT_EQ(devices.size(), 4u);
    // The clients are all still open, so the entries stand in the order of the cases.
    EXPECT_EQ(devices[0]["user_id"], blank);
    EXPECT_EQ(devices[1]["user_id"], named);
    EXPECT_EQ(devices[2]["user_id"], 0);
}

// Numbers, arrays and null stand where text is expected. The message is neither refused nor
// converted: 42 does not become "42", it leaves the id empty.
TEST(Hub, RegisterFieldsOfOtherTypesCountAsAbsent) {
    running_server s;
    auto ws = s.connect_ws();
    ASSERT_TRUE(ws->next_event("INIT"));
    ws->send_json({{"event", "REGISTER"}, {"device_id", 42}, {"device_name", json::array()}, {"token", 7},
                   {"user_name", nullptr}});
    ASSERT_TRUE(ws->next_event("DEVICES_UPDATE"));
    const auto devices = s.get("/devices").json_body();
    EXPECT_EQ(devices[0]["device_id"], "");
    // With no usable name the entry falls back to the client's address.
    EXPECT_EQ(devices[0]["device_name"], "127.0.0.1");
}

TEST(Hub, ClientPingIsAnsweredOnThatSocketOnly) {
    running_server s;
    auto a = s.connect_ws();
    auto b = s.connect_ws();
    ASSERT_TRUE(a->next_event("INIT"));
    ASSERT_TRUE(b->next_event("INIT"));
    a->send_json({{"event", "PING"}});
    // The next message of any kind must be the PONG, so nothing may come before it.
    const auto pong = a->next_json();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->dump(), R"({"event":"PONG"})");
    // One message with an unknown event and one with no event: both are objects, so the connection
    // stays open.
    a->send_json({{"event", "SOMETHING_ELSE"}});
    a->send_json({{"no_event", true}});
    EXPECT_TRUE(a->silent_for(300ms)) << "unknown kinds get no answer";
    EXPECT_TRUE(b->silent_for(100ms));
    EXPECT_FALSE(a->closed());
}

// A raw client that reads only when asked, so it answers no close frame on its own.
struct silent_peer {
    // Declared before the stream, which is built on it and must be destroyed first.
    boost::asio::io_context io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};

    // Returns once the upgrade is done and reads no message, not even INIT. Those wait in the
    // socket until close_code().
    explicit silent_peer(std::uint16_t port) {
        namespace net = boost::asio;
        net::connect(ws.next_layer(), std::vector{net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port)});
        ws.handshake("127.0.0.1", "/ws");
    }
    void send(const std::string& text) { ws.write(boost::asio::buffer(text)); }
    // Reads past every message to the server's close frame: its code, or 0
    // when the connection ends otherwise or nothing closes it within 10 s.
    int close_code() {
        // The pending read refers to these two locals. That holds because the handlers run only
        // inside run_for() below, and nothing runs `io` after this function.
        boost::beast::flat_buffer buffer;
        int code = 0;
        read_until_closed(buffer, code);
        // Returns as soon as no read is pending any more, so the ten seconds pass in full only
        // when the connection stays open.
        io.run_for(10s);
        return code;
    }

private:
    void read_until_closed(boost::beast::flat_buffer& buffer, int& code) {
        // Each finished read starts the next one from its handler, so messages are passed over
        // until an error stops the chain. The calls do not nest, since a handler runs from the
        // loop and not from inside async_read.
        ws.async_read(buffer, [this, &buffer, &code](boost::beast::error_code ec, std::size_t) {
            // Beast reports `closed` only after a close handshake, and only then does reason()
            // hold the server's code. Any other error leaves `code` at 0.
            if (ec == boost::beast::websocket::error::closed) code = ws.reason().code;
            if (ec) return;
            buffer.clear();
            read_until_closed(buffer, code);
        });
    }
};

// Reads what the server sends on `socket` until it ends, and gives the code of
// the close frame (without a reason) that ends it, or 0 when none does. After a
// protocol fault the server answers no close handshake, it only drains the
// client; and the handshake may have read the start of the stream already, so
// only its end is looked at.
int raw_close_code(boost::asio::ip::tcp::socket& socket) {
    std::string in;
    boost::system::error_code ec;
    std::array<char, 4096> chunk{};
    while (!ec) in.append(chunk.data(), socket.read_some(boost::asio::buffer(chunk), ec));
    // A close frame with a code but no reason is exactly four bytes: two of header and two of
    // code.
    if (in.size() < 4) return 0;
    // Counts from the end, starting at 1 for the last byte. The cast keeps bytes above 0x7F from
    // turning negative in the arithmetic.
    const auto byte = [&](std::size_t from_end) { return static_cast<unsigned char>(in[in.size() - from_end]); };
    // 0x88 is a final frame with the close opcode. The length 2 shows that nothing but the code
    // follows and that the frame is unmasked, as a server's frames are.
    if (byte(4) != 0x88 || byte(3) != 2) return 0;
    // The code comes high byte first: 0x03 and 0xEF give 3 * 256 + 239 = 1007.
    return (byte(2) << 8) | byte(1);
}

// Sends frames a WebSocket library might refuse to build, so they are put together as bytes.
// Invalid text ends with 1007, an invalid close reason with 1002.
TEST(Hub, RawFramesWithInvalidUtf8CloseWith1007OrAsAProtocolError) {
    running_server s;
    // The first text holds an encoded surrogate, which UTF-8 forbids. The second breaks off a
    // three-byte character at the end of a first fragment (0x01, not final) and goes on with a
    // quote in the last one (0x80). The third is a close frame with code 1000 and a reason that
    // ends in 0xFF.
    static const struct {
        const char* name;
        std::string frame;
        int code;
    } cases[] = {
        {"text frame", test::masked_frame(0x81, "{\"event\":\"PING\",\"x\":\"\xed\xa0\x80\"}"), 1007},
        {"fragmented text", test::masked_frame(0x01, "{\"event\":\"\xe2\x82") + test::masked_frame(0x80, "\"}"), 1007},
        {"close reason", test::masked_frame(0x88, std::string("\x03\xe8", 2) + "bye\xff"), 1002},
    };
    for (const auto& c : cases) {
        silent_peer peer(s.port());
        // Written to the TCP socket below the stream, so Beast neither frames nor checks the
        // bytes.
        boost::asio::write(peer.ws.next_layer(), boost::asio::buffer(c.frame));
        EXPECT_EQ(raw_close_code(peer.ws.next_layer()), c.code) << c.name;
    }
    auto screen = s.connect_ws();
    ASSERT_TRUE(screen->next_event("INIT"));
    // Characters of two, three and four bytes, the counterpart to the refused ones.
    screen->send_json({{"event", "PING"}, {"x", "\u00e9\u20ac\U0001F9B7"}});
    EXPECT_TRUE(screen->next_event("PONG")) << "UTF-8 of every length is taken";
}

// The server frame that starts at `at` in `in`, once it has arrived whole:
// its opcode and payload (lengths up to 64 KiB); `at` moves past it.
std::optional<std::pair<int, std::string>> whole_server_frame(const std::string& in, std::size_t& at) {
    // The two bytes that start a frame must be there before the length can be read. `at` is left
    // alone whenever nothing is returned, so the caller can add more bytes and ask again.
    if (in.size() < at + 2) return std::nullopt;
    // Reads relative to `at` by reference, so `at` may move only after the frame has been copied
    // out.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[at + i]); };
    // The low seven bits of the second byte are the length; the top bit would announce a mask.
    std::size_t header = 2, length = byte(1) & 0x7F;
    // 126 is no length but says that two more bytes hold it, high byte first: 0x01 and 0x2C mean
    // 300 bytes after a header of 4, so the frame takes 304.
    if (length == 126) {
        if (in.size() < at + 4) return std::nullopt;
        header = 4;
        length = (byte(2) << 8) | byte(3);
    }
    // Waits for the whole payload; half a frame is never handed out.
    if (in.size() < at + header + length) return std::nullopt;
    std::pair<int, std::string> frame{byte(0) & 0x0F, in.substr(at + header, length)};
    at += header + length;
    return frame;
}

// The first `count` text messages the server sends on a raw socket after its
// 101 answer, or fewer when the connection ends or 10 s pass.
std::vector<std::string> raw_texts(boost::asio::ip::tcp::socket& socket, std::size_t count) {
    // Holds what was received so far, the HTTP answer and the frames in one string. Frames are not
    // removed from it: `at` moves on instead.
    std::string in;
    std::vector<std::string> texts;
    std::size_t at = std::string::npos;  // the start of the next frame, once past the answer
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (texts.size() < count) {
        // The blank line ends the HTTP answer. The first frames may have come in the same read, so
        // the search runs over everything received, and the 4 added below are the length of that
        // blank line's marker.
        if (at == std::string::npos && (at = in.find("\r\n\r\n")) != std::string::npos) {
            EXPECT_EQ(in.substr(0, 12), "HTTP/1.1 101");
            at += 4;
        }
        if (at != std::string::npos)
            if (auto frame = whole_server_frame(in, at)) {
                // Frames of other kinds are passed over, though `at` has already moved past them.
                if (frame->first == 0x1) texts.push_back(std::move(frame->second));
                // Looks for another whole frame before waiting on the socket. One read can bring
                // several, and poll() would then wait for bytes that need not come.
                continue;
            }
        pollfd readable{socket.native_handle(), POLLIN, 0};
        // Worked out anew each round, so ten seconds bound the whole call and not a single wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // poll() gives 0 when the time is up and a negative value on an error; both end the
        // reading with the texts found so far.
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        std::array<char, 4096> chunk{};
        boost::system::error_code ec;
        // The socket is readable here, so this returns with what there is and does not block
        // beyond the deadline.
        const std::size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
        if (ec) break;
        in.append(chunk.data(), n);
    }
    return texts;
}

// The server's HTTP side may read the first frames along with the request. Those bytes must be
// handed on to the WebSocket side, or the two PINGs would never be answered.
TEST(Hub, FramesSentTogetherWithTheUpgradeRequestAreRead) {
    running_server s;
    namespace net = boost::asio;
    net::io_context io;
    net::ip::tcp::socket socket(io);
    socket.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), s.port()));
    // The request is written out by hand because a client library would wait for the 101 before it
    // sends a frame. Nothing here checks the accept header of the answer.
    const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                                "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // One write: the request and the first two messages reach the server together.
    net::write(socket, net::buffer(upgrade + test::masked_frame(0x81, R"({"event":"PING"})") +
                                   test::masked_frame(0x81, R"({"event":"PING","n":2})")));
    // INIT still comes first, although both PINGs were there before the connection was open.
    const auto texts = raw_texts(socket, 3);
    ASSERT_EQ(texts.size(), 3u) << "INIT and a PONG for each message sent with the request";
    EXPECT_EQ(json::parse(texts[0])["event"], "INIT");
    EXPECT_EQ(texts[1], R"({"event":"PONG"})");
    EXPECT_EQ(texts[2], R"({"event":"PONG"})");
}

// Four threads close the same link while a fifth keeps the loop busy with broadcasts. The client
// must see one close with the code and reason given, and the registry must drop the entry once.
TEST(Hub, CloseFromOtherThreadsEndsTheConnectionOnceOnTheLoop) {
    running_server s;
    auto stays = s.connect_ws();
    ASSERT_TRUE(stays->next_event("INIT"));
    stays->send_json(register_message("stays"));
    // The update shows that the registration is done, so the link can be found by its device id
    // below.
    ASSERT_TRUE(stays->next_event("DEVICES_UPDATE"));
    auto leaves = s.connect_ws();
    ASSERT_TRUE(leaves->next_event("INIT"));
    leaves->send_json(register_message("leaves"));
    ASSERT_TRUE(leaves->next_event("DEVICES_UPDATE"));
    // A shared hold on the link, so it stays valid for the closing threads even after the registry
    // has let go of its entry.
    std::shared_ptr<hub::ws_link> link;
    s.on_loop([&] {
        for (const auto& c : s.app().manager.clients())
            if (c->device_id == "leaves") link = c->ws;
    });
    ASSERT_TRUE(link);

    // The loop keeps working on the registry meanwhile.
    std::atomic<bool> closing{true};
    std::thread noise([&] {
        while (closing) s.app().manager.broadcast(json{{"event", "NOISE"}});
    });
    std::vector<std::thread> closers;
    // `link` is captured by reference and not changed while the threads run; they are joined
    // before it is reset.
    for (int i = 0; i < 4; ++i) closers.emplace_back([&link] { link->close(1001, "going away"); });
    for (auto& t : closers) t.join();
    closing = false;
    noise.join();

    EXPECT_TRUE(eventually([&] { return leaves->closed(); }));
    EXPECT_EQ(leaves->close_code(), 1001);
    EXPECT_EQ(leaves->close_reason(), "going away");
    bool announced_gone = false;
    // Older updates that still list two devices are passed over; when no further update comes the
    // loop ends and the flag stays false.
    while (auto update = stays->next_event("DEVICES_UPDATE"))
        if ((*update)["devices"].size() == 1) {
            announced_gone = true;
            break;
        }
    EXPECT_TRUE(announced_gone) << "the others learn that the closed device is gone";
    EXPECT_EQ(registry_size(s), 1u);
    // The log line is written when a connection ends, so four calls to close() must still leave
    // one.
    EXPECT_EQ(s.log_count("Client disconnected"), 1u) << "one end, however many threads closed it";
    s.on_loop([&] { link.reset(); });  // the last hold goes where the registry's would
}

// Some of the texts are no JSON at all, others are valid JSON but no object. Either way the server
// closes with 1003 and tells the other screens and the administrators, without waiting for the
// client's answer.
TEST(Hub, TextThatIsNotAnObjectEndsTheConnection) {
    // 200 levels take 200 * 5 + 1 + 200 = 1201 bytes, so here the depth is the cause and not the
    // size.
    std::string too_deep;
    for (int i = 0; i < 200; ++i) too_deep += "{\"a\":";  // deeper than the bound, within the message size
    too_deep += "1" + std::string(200, '}');
    // 1e400 is a well-formed number but too large for a double, so reading it fails.
    for (const std::string& bad : {std::string("not json"), std::string("[1,2]"), std::string("\"text\""),
                                   std::string("42"), std::string(R"({"event":"PING","n":1e400})"), too_deep}) {
        // Each text gets a server of its own, so the counts of devices below start from nothing.
        running_server s;
        auto admin = s.connect_ws("/ws/admin_stats?key=" + s.admin_key());
        ASSERT_TRUE(admin->next_event("DEVICE_STATS"));
        auto other = s.connect_ws();
        ASSERT_TRUE(other->next_event("INIT"));
        other->send_json(register_message("stays"));
        ASSERT_TRUE(other->next_event("DEVICES_UPDATE"));
        // A client that does not read cannot answer the close frame. If the entry were removed
        // only after that answer, the update expected below would not come.
        silent_peer leaving(s.port());
        leaving.send(register_message("leaves").dump());
        // This update adds the second device and has to be read first, so that the next one can be
        // the removal.
        ASSERT_TRUE(other->next_event("DEVICES_UPDATE"));
        leaving.send(bad);
        // The entry goes when the server decides to close, not when the peer answers.
        const auto update = other->next_event("DEVICES_UPDATE");
        ASSERT_TRUE(update) << bad;
        ASSERT_EQ((*update)["devices"].size(), 1u) << bad;
        EXPECT_EQ((*update)["devices"][0]["device_id"], "stays");
        bool saw_remaining = false;
        while (auto stats = admin->next_event("DEVICE_STATS", 2s))
            if ((*stats)["devices"].size() == 1) {
                saw_remaining = true;
                break;
            }
        EXPECT_TRUE(saw_remaining) << "administrators see the connection go";
        EXPECT_EQ(registry_size(s), 1u);
        // Read last: only now does the peer take in the waiting messages and answer the close.
        EXPECT_EQ(leaving.close_code(), 1003) << bad;
    }
}

// Sends an oversized message, broken text, binary data and 300 short connections to one server,
// which must end what it cannot take and go on serving the rest.
TEST(Hub, HostileFramesNeverBreakTheServer) {
    running_server s;
    {
        auto big = s.connect_ws();
        ASSERT_TRUE(big->next_event("INIT"));
        // One byte over the limit, the smallest message that must be refused for its size.
        big->send_text(std::string(hub::MAX_CLIENT_MESSAGE + 1, 'x'));
        eventually([&] { return big->closed(); });
        EXPECT_TRUE(big->closed()) << "messages over the limit end the connection";
        EXPECT_EQ(big->close_code(), 1009);
    }
    {
        auto bad_utf8 = s.connect_ws();
        ASSERT_TRUE(bad_utf8->next_event("INIT"));
        // The byte 0xFF occurs nowhere in valid UTF-8. Unlike in the raw test, it goes through the
        // ordinary client here.
        bad_utf8->send_text("{\"event\":\"\xff\"}");
        eventually([&] { return bad_utf8->closed(); });
        EXPECT_TRUE(bad_utf8->closed());
        EXPECT_EQ(bad_utf8->close_code(), 1007) << "invalid frame payload data";
    }
    auto binary = s.connect_ws();
    ASSERT_TRUE(binary->next_event("INIT"));
    // The length is given because the text starts with a zero byte and would otherwise be taken as
    // empty.
    binary->send_binary(std::string("\x00\x01\x02", 3));
    binary->send_json({{"event", "PING"}});
    EXPECT_TRUE(binary->next_event("PONG")) << "binary frames are ignored";
    // Each client is destroyed at the end of its round. The odd ones have just sent a
    // registration, so some may end while it is still being worked on.
    for (int i = 0; i < 300; ++i) {
        auto quick = s.connect_ws();
        if (i % 2) quick->send_json(register_message("cycle-" + std::to_string(i)));
    }
    // A client can be gone before the server has seen it open: count the ends, not the registry.
    EXPECT_TRUE(eventually([&] { return s.log_count("Client disconnected") == 302; }))
        << s.log_count("Client disconnected") << " of the 302 ended connections were noticed";
    // The one entry left is the client that sent the binary frame. The 302 ends counted above are
    // the 300 short connections and the two closed before them.
    EXPECT_EQ(registry_size(s), 1u) << "abrupt disconnects leave nothing behind";
    EXPECT_EQ(s.get("/health").status, 200);
}

// One client stops reading while another takes 600 large broadcasts. The waiting bytes of the
// first must not hold up the second, and once they are too many the first is dropped.
TEST(Hub, AStalledClientDoesNotDelayTheOthersAndIsDropped) {
    running_server s;
    namespace net = boost::asio;
    net::io_context io;
    boost::beast::websocket::stream<net::ip::tcp::socket> stalled(io);
    net::connect(stalled.next_layer(), std::vector{net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), s.port())});
    stalled.next_layer().set_option(net::socket_base::receive_buffer_size(4096));
    stalled.handshake("127.0.0.1", "/ws");  // and then never reads again
    auto healthy = s.connect_ws();
    ASSERT_TRUE(healthy->next_event("INIT"));
    // Both must be in the registry before the broadcasts start, or the stalled one would not
    // collect the full load.
    eventually([&] { return registry_size(s) == 2; });
    ASSERT_EQ(registry_size(s), 2u);

    // 600 messages of 32 KiB are about 19 MB for each client, far more than the queue of one
    // connection may hold.
    const std::string filler(32 * 1024, 'f');
    const int count = 600;
    // Sends from a thread of its own, so the healthy client can read at the same time and its
    // queue does not fill up.
    std::thread sender([&] {
        for (int i = 0; i < count; ++i) s.app().manager.broadcast(json{{"event", "BULK"}, {"n", i}, {"pad", filler}});
    });
    int received = 0;
    while (auto m = healthy->next_event("BULK", 10s)) {
        // The numbers are compared with the count of messages so far, so a lost one shows as well
        // as a swapped one.
        EXPECT_EQ((*m)["n"], received) << "order kept";
        // Stops at the last message; asking for another would wait ten seconds for nothing.
        if (++received == count) break;
    }
    sender.join();
    EXPECT_EQ(received, count);
    eventually([&] { return registry_size(s) == 1; });
    EXPECT_EQ(registry_size(s), 1u) << "the client that stopped reading was dropped";
}

// Holds a registration half done: its device id is already in the entry, but its work waits for a
// worker. The connection is dropped in that state, and the others must still be told when the work
// ends.
TEST(Hub, AConnectionDroppedWhileItsRegistrationWaitsIsAnnouncedGone) {
    running_server s;
    auto other = s.connect_ws();
    ASSERT_TRUE(other->next_event("INIT"));
    other->send_json(register_message("stays"));
    ASSERT_TRUE(other->next_event("DEVICES_UPDATE"));

    // Occupy the test server's four workers so the registration waits with no read pending.
    std::mutex mutex;
    // Used in both directions: the tasks report through it that they are running, and later wait
    // on it for `release`.
    std::condition_variable changed;
    int busy = 0;
    bool release = false;
    for (int i = 0; i < 4; ++i)
        s.workers().post([&] {
            // The tasks refer to the test's locals, which therefore have to outlive them.
            std::unique_lock lock(mutex);
            ++busy;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    {
        std::unique_lock lock(mutex);
        // All four must be held before the victim registers; a free worker would finish the
        // registration before the connection is dropped.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return busy == 4; }));
    }
    auto victim = s.connect_ws();
    victim->send_json(register_message("victim"));
    // Looks for the victim's id on the loop. Finding it shows that the message was taken in
    // although no worker can have finished its part.
    const auto victim_registering = [&] {
        bool seen = false;
        s.on_loop([&] {
            for (const auto& c : s.app().manager.clients()) seen = seen || c->device_id == "victim";
        });
        return seen;
    };
    ASSERT_TRUE(eventually(victim_registering));
    // More than its queue may hold: the connection is dropped at once.
    const auto oversized = hub::serialise(json{{"pad", std::string(5 * 1024 * 1024, 'x')}});
    s.on_loop([&] {
        // Sent to the victim alone, so the queue of the other screen is not touched.
        s.app().manager.send_where(oversized, [](const hub::client_info& c) { return c.device_id == "victim"; });
    });
    {
        // Set under the mutex, so no task can test the flag and then miss the notification before
        // it sleeps.
        std::lock_guard lock(mutex);
        release = true;
    }
    // Wakes all four tasks, which sets the waiting registration free to go on.
    changed.notify_all();

    // The victim may be announced before it is reported gone, so updates are read until one lists
    // a single device.
    bool announced_gone = false;
    while (auto update = other->next_event("DEVICES_UPDATE"))
        if ((*update)["devices"].size() == 1) {
            announced_gone = true;
            break;
        }
    EXPECT_TRUE(announced_gone) << "the others learn that the dropped device is gone";
    EXPECT_EQ(registry_size(s), 1u);
}

// Tries no key, a wrong one and an empty one. The handshake succeeds in all three cases and the
// refusal comes as a message followed by the close, so a page can read the reason.
TEST(Hub, AdminStreamRefusesMissingOrWrongKeyWith1008) {
    running_server s;
    for (const std::string target : {"/ws/admin_stats", "/ws/admin_stats?key=wrong", "/ws/admin_stats?key="}) {
        auto ws = s.connect_ws(target);
        const auto error = ws->next_json();
        ASSERT_TRUE(error) << target;
        EXPECT_EQ(error->dump(), R"({"event":"ERROR","message":"admin key required"})");
        eventually([&] { return ws->closed(); });
        EXPECT_TRUE(ws->closed());
        EXPECT_EQ(ws->close_code(), 1008) << target;
    }
}

// The subscriber gets the state at once, then again when another administrator joins and when a
// screen connects.
TEST(Hub, AdminStreamGetsStatsOnSubscribeAndOnChanges) {
    running_server s;
    auto admin = s.connect_ws("/ws/admin_stats?key=" + s.admin_key());
    auto stats = admin->next_json();
    ASSERT_TRUE(stats);
    EXPECT_EQ((*stats)["event"], "DEVICE_STATS");
    // An empty array and not null: a subscriber is not a device itself.
    EXPECT_EQ((*stats)["devices"], json::array());
    EXPECT_EQ((*stats)["ts"].get<std::string>().size(), 25u);
    auto second = s.connect_ws("/ws/admin_stats?key=" + s.admin_key());
    ASSERT_TRUE(second->next_event("DEVICE_STATS"));
    ASSERT_TRUE(admin->next_event("DEVICE_STATS")) << "every subscriber hears of a new subscriber";
    auto client = s.connect_ws();
    stats = admin->next_event("DEVICE_STATS");
    ASSERT_TRUE(stats);
    // The client has not registered, yet it is counted: this list holds connections, while
    // DEVICES_UPDATE holds devices with an id.
    EXPECT_EQ((*stats)["devices"].size(), 1u);
}

// Two connections use the same device id. The ping goes to the one that connected first, and not
// to both.
TEST(Hub, ManualPingReachesTheFirstOfTwiceRegisteredDevices) {
    running_server s;
    auto first = s.connect_ws();
    auto second = s.connect_ws();
    ASSERT_TRUE(first->next_event("INIT"));
    ASSERT_TRUE(second->next_event("INIT"));
    first->send_json(register_message("twin"));
    second->send_json(register_message("twin"));
    // Two updates, one for each registration, are read before the ping is asked for, so both twins
    // are in the registry by then.
    ASSERT_TRUE(second->next_event("DEVICES_UPDATE"));
    ASSERT_TRUE(second->next_event("DEVICES_UPDATE"));
    const auto res = s.post("/devices/ping/twin", nullptr, s.admin_headers());
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"status":"sent"})");
    EXPECT_TRUE(first->next_event("PING"));
    // A short wait is enough, since the first twin has already received its ping.
    EXPECT_FALSE(second->next_event("PING", 300ms));
    first->send_json({{"event", "PONG"}});
    // The PONG is handled some time after it was sent, so the value is polled.
    EXPECT_TRUE(eventually([&] { return s.get("/devices").json_body()[0]["latency_ms"].is_number(); }))
        << "the PONG gives a fresh latency";
    const auto missing = s.post("/devices/ping/nobody", nullptr, s.admin_headers());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"detail":"Device not found"})");
}

// Moves the clock in steps past the limits of 70 s and 90 s and watches the status in the
// administrators' stream. The heartbeat itself runs in real time, every 150 ms, and judges by the
// clock as it stands.
TEST(Hub, StatusFollowsSilenceOnlineOfflineOnline) {
    server_options options;
    options.manual_clock = true;
    options.heartbeat_interval = 150ms;
    running_server s(options);
    auto admin = s.connect_ws("/ws/admin_stats?key=" + s.admin_key());
    ASSERT_TRUE(admin->next_event("DEVICE_STATS"));
    auto tablet = s.connect_ws();
    ASSERT_TRUE(tablet->next_event("INIT"));
    tablet->send_json(register_message("quiet", "Op 3"));
    // Shows that the heartbeat is running and that a ping is open for the PONG further down.
    ASSERT_TRUE(tablet->next_event("PING", 2s)) << "the heartbeat pings";

    // 80 s lie between the two limits, so the status must be "warning" and not yet "offline".
    s.clock().advance(80s);
    auto stats = admin->next_event("DEVICE_STATS", 2s);
    while (stats && (*stats)["devices"][0]["status"] != "warning") stats = admin->next_event("DEVICE_STATS", 2s);
    ASSERT_TRUE(stats) << "warning after 70 s of silence";
    // Together with the 80 s this makes the 100 s of silence that the log line names.
    s.clock().advance(20s);
    while (stats && (*stats)["devices"][0]["status"] != "offline") stats = admin->next_event("DEVICE_STATS", 2s);
    ASSERT_TRUE(stats) << "offline after 90 s of silence";
    EXPECT_TRUE(s.log_contains("Device 'quiet-name' ('Op 3') → offline  (silent 100s)"));

    // A tick between the clock step and the PONG would stamp the ping at the PONG's
    // own time (latency 0, shown as none): the timer stops, the last ping stays before the step.
    s.on_loop([&] { s.app().heartbeat.stop(); });
    // Time between the last ping and the PONG, without which there would be no latency to show.
    s.clock().advance(1500ms);
    tablet->send_json({{"event", "PONG"}});
    while (stats && (*stats)["devices"][0]["status"] != "online") stats = admin->next_event("DEVICE_STATS", 2s);
    ASSERT_TRUE(stats) << "a PONG brings it back at once";
    // Read from the same message that brought the device back online, so status and latency arrive
    // together.
    EXPECT_TRUE((*stats)["devices"][0]["latency_ms"].is_number());
}

}  // namespace
}  // namespace bw::test
