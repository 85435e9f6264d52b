// Staff chat over REST through real HTTP and WebSocket clients: delivery sets,
// names, the history's reading rule and limit.
#include "tests/support/staff_clients.h"
#include "tests/support/test_server.h"

#include "server/access/sessions.h"

#include <gtest/gtest.h>

#include <regex>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Runs staff chat against a live server: messages go in through POST /chat/send, and the tests
// look at what arrives on six WebSocket connections and what GET /chat/history returns. The
// fixture signs in five users but connects just Alice (two tabs), Bob and Carol, next to one
// device with nobody signed in and one socket that has not registered. Dan and Erin can therefore
// send and read but receive nothing live. Events stay queued on their socket until chat_on takes
// them, so a test that sends again first reads the earlier event.
bool is_timestamp(const json& value) {
    // The fraction is six digits or absent and the offset must be spelled +00:00: seconds of 07 or
    // 07.123456 pass, while 07.123 or a trailing Z fail.
    static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)");
    // The type test comes first because get<std::string>() throws on a null or a number; with it,
    // such a value is simply not a timestamp.
    return value.is_string() && std::regex_match(value.get<std::string>(), form);
}

class ChatRest : public ::testing::Test {
protected:
    // Runs before each test with a new server, so histories start empty and the tests can compare
    // whole lists. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        alice_ = add_signed_in_user(server_, "aaa", "Alice");
        // Bob and Erin have blank display names, which brings the fallback to the user name into
        // play; user names come back in upper case, "bbb" as "BBB".
        bob_ = add_signed_in_user(server_, "bbb", "");
        carol_ = add_signed_in_user(server_, "ccc", "Carol");
        dan_ = add_signed_in_user(server_, "ddd", "Dan");
        erin_ = add_signed_in_user(server_, "eee", "");
        a1_ = connect("tab-a1", alice_.token);
        a2_ = connect("tab-a2", alice_.token);
        b_ = connect("tab-b", bob_.token);
        c_ = connect("tab-c", carol_.token);
        // An empty token registers the device with nobody signed in, unlike the next connection,
        // which sends no registration at all.
        anon_ = connect("tab-x", "");
        unregistered_ = server_.connect_ws();
        // INIT shows that the server has taken the connection on, so a later silence on it means
        // the message was withheld and not that the socket was late.
        ASSERT_TRUE(unregistered_->next_event("INIT"));
    }

    std::unique_ptr<ws_client> connect(const std::string& device_id, const std::string& token) {
        return connect_registered(server_, {{"device_id", device_id}, {"device_name", device_id}, {"token", token}});
    }
    // The sender is known by the session header alone. The body goes out as given, so a test can
    // pass wrong types or leave out the recipient.
    http_result send(const signed_in_user& from, const json& body) {
        return server_.post("/chat/send", body, {{"X-BW-Session", from.token}});
    }
    json history(const signed_in_user& reader, const std::string& query = "") {
        const auto res = server_.get("/chat/history" + query, {{"X-BW-Session", reader.token}});
        // EXPECT rather than ASSERT, since ASSERT needs a function returning void; after a bad
        // status the body is still parsed and returned.
        EXPECT_EQ(res.status, 200) << res.body;
        return res.json_body();
    }
    // Keeps the order of the history, so comparing the result checks sorting as well as content.
    static std::vector<std::string> texts(const json& messages) {
        std::vector<std::string> out;
        for (const auto& m : messages) out.push_back(m["message"]);
        return out;
    }
    // Lends raw pointers; the fixture's unique_ptr members keep ownership for the length of the
    // test.
    std::vector<ws_client*> everyone() {
        return {a1_.get(), a2_.get(), b_.get(), c_.get(), anon_.get(), unregistered_.get()};
    }
    // Gives nullopt when no CHAT event comes in time. A check for silence has to sit out its whole
    // wait, so those callers pass 200 or 300 ms instead of the two seconds.
    static std::optional<json> chat_on(ws_client& ws, std::chrono::milliseconds wait = 2s) {
        return ws.next_event("CHAT", wait);
    }

    // Declared before the clients, so it is destroyed after them: the sockets go away while the
    // server is still running.
    running_server server_;
    signed_in_user alice_, bob_, carol_, dan_, erin_;
    std::unique_ptr<ws_client> a1_, a2_, b_, c_, anon_, unregistered_;
};

TEST_F(ChatRest, AMessageToEveryoneReachesEveryConnection) {
    // Recipient 0 means everyone, yet it is relayed as 0 and not turned into null; the second
    // message leaves the key out and gets null.
    const auto res = send(alice_, {{"message", "  Lunch is here  "}, {"recipient_user_id", 0}});
    EXPECT_EQ(res.status, 201);
    EXPECT_EQ(res.json_body(), json({{"ok", true}}));
    for (auto* ws : everyone()) {
        const auto chat = chat_on(*ws);
        ASSERT_TRUE(chat);
        EXPECT_TRUE(is_timestamp((*chat)["ts"])) << chat->dump();
        // The time can't be foreseen, so it is copied from the event after its form has been
        // checked.
        json expected{{"event", "CHAT"}, {"user_name", "AAA"},     {"display_name", "Alice"},
                      {"message", "Lunch is here"}, {"ts", (*chat)["ts"]}, {"recipient_user_id", 0}};
        // Comparing the dumped text makes the order of the keys part of the check, not just their
        // values.
        EXPECT_EQ(chat->dump(), expected.dump());
    }
    ASSERT_EQ(send(bob_, {{"content", "coffee?"}}).status, 201);
    for (auto* ws : everyone()) {
        const auto chat = chat_on(*ws);
        ASSERT_TRUE(chat);
        EXPECT_EQ((*chat)["display_name"], "BBB") << "a blank display name falls back to the user name";
        EXPECT_TRUE((*chat)["recipient_user_id"].is_null());
    }
    // Dan had no connection when the messages were sent, but messages to everyone are in his
    // history all the same.
    for (const auto& reader : {alice_, bob_, carol_, dan_})
        EXPECT_EQ(texts(history(reader)), (std::vector<std::string>{"Lunch is here", "coffee?"}));
}

TEST_F(ChatRest, ADirectMessageReachesOnlyTheTwoUsersConnections) {
    ASSERT_EQ(send(alice_, {{"message", "room 3 please"}, {"recipient_user_id", bob_.id}}).status, 201);
    // Both of Alice's tabs get the event, the sender's side included, so a message sent from one
    // shows on the other.
    for (auto* ws : {a1_.get(), a2_.get(), b_.get()}) {
        const auto chat = chat_on(*ws);
        ASSERT_TRUE(chat);
        EXPECT_EQ((*chat)["recipient_user_id"], bob_.id);
        EXPECT_EQ((*chat)["message"], "room 3 please");
    }
    for (auto* ws : {c_.get(), anon_.get(), unregistered_.get()}) EXPECT_FALSE(chat_on(*ws, 300ms));
    EXPECT_EQ(texts(history(alice_)), std::vector<std::string>{"room 3 please"});
    EXPECT_EQ(texts(history(bob_)), std::vector<std::string>{"room 3 please"});
    EXPECT_EQ(history(carol_), json::array());
    // Bob's tab took the message, so the line about an unconnected recipient must be absent.
    EXPECT_FALSE(server_.log_contains("Chat DM stored"));
}

TEST_F(ChatRest, ADirectMessageThatReachesNoConnectionIsLoggedAndKeptForHistory) {
    // Sender and recipient are both without a connection, so the message reaches no socket;
    // storing it is enough for a 201.
    ASSERT_EQ(send(dan_, {{"message", "call me"}, {"recipient_user_id", erin_.id}}).status, 201);
    EXPECT_TRUE(server_.log_contains("INFO:chat:Chat DM stored but recipient user_id=" + std::to_string(erin_.id) +
                                     " not connected; will be delivered when they next /chat/history."));
    for (auto* ws : everyone()) EXPECT_FALSE(chat_on(*ws, 200ms));
    EXPECT_EQ(texts(history(erin_)), std::vector<std::string>{"call me"});
    // Bob is neither sender nor recipient, so being kept for later does not open the message to
    // others.
    EXPECT_EQ(history(bob_), json::array());
}

TEST_F(ChatRest, ADirectMessageSeenByTheSendersOwnDevicesIsNotLogged) {
    // Dan is not connected, but Alice's two tabs get their copies. The log line depends on no
    // connection being reached at all, not on the recipient being away.
    ASSERT_EQ(send(alice_, {{"message", "are you in?"}, {"recipient_user_id", dan_.id}}).status, 201);
    EXPECT_TRUE(chat_on(*a1_));
    EXPECT_TRUE(chat_on(*a2_));
    EXPECT_FALSE(chat_on(*b_, 300ms));
    EXPECT_FALSE(server_.log_contains("Chat DM stored"));
    EXPECT_EQ(texts(history(dan_)), std::vector<std::string>{"are you in?"});
}

TEST_F(ChatRest, AMessageToAnIdWithoutAUserIsStoredAndSeenOnlyBySender) {
    // No user has id 9999. The id is not checked against the users: the message is accepted,
    // stored and echoed to the sender.
    ASSERT_EQ(send(alice_, {{"message", "hello?"}, {"recipient_user_id", 9999}}).status, 201);
    EXPECT_TRUE(chat_on(*a1_));
    EXPECT_TRUE(chat_on(*a2_));
    for (auto* ws : {b_.get(), c_.get(), anon_.get()}) EXPECT_FALSE(chat_on(*ws, 300ms));
    EXPECT_EQ(texts(history(alice_)), std::vector<std::string>{"hello?"});
    // An unknown recipient does not turn the message into one for everyone.
    EXPECT_EQ(history(bob_), json::array());
}

TEST_F(ChatRest, TheTextIsMessageElseContentTrimmed) {
    // The choice between the two keys is made before trimming. An empty "message" gives way to
    // "content", but three spaces are not empty, so they win over "c", trim to nothing and end in
    // 400.
    static const struct {
        json body;
        int status;
        const char* text;  // the relayed text, or the error detail
    } cases[] = {
        {{{"message", "m"}, {"content", "c"}}, 201, "m"},
        {{{"content", "  c  "}}, 201, "c"},
        {{{"message", ""}, {"content", "c"}}, 201, "c"},
        {json::object(), 400, "Empty message"},
        {{{"message", " \t\n "}}, 400, "Empty message"},
        {{{"message", "   "}, {"content", "c"}}, 400, "Empty message"},
    };
    for (const auto& c : cases) {
        const auto res = send(alice_, c.body);
        ASSERT_EQ(res.status, c.status) << c.body.dump();
        if (c.status == 201) {
            // Bob's tab is read after each accepted case, which takes that event off the queue
            // before the next case sends its own.
            const auto chat = chat_on(*b_);
            ASSERT_TRUE(chat) << c.body.dump();
            EXPECT_EQ((*chat)["message"], c.text) << c.body.dump();
        } else {
            EXPECT_EQ(res.json_body(), json({{"detail", c.text}})) << c.body.dump();
        }
    }
    // Three of the six cases were accepted and three rows exist, so the refused ones stored
    // nothing.
    EXPECT_EQ(texts(history(bob_)), (std::vector<std::string>{"m", "c", "c"}));
    // A value of the wrong type is 422, apart from the 400 for a text that is well formed but
    // empty.
    EXPECT_EQ(send(alice_, {{"message", 5}}).status, 422);
    EXPECT_EQ(send(alice_, {{"message", "x"}, {"recipient_user_id", "bob"}}).status, 422);
}

TEST_F(ChatRest, TextIsStoredAndRelayedExactly) {
    // Markup, both kinds of quotes, a backslash, multi-byte characters and a line break would each
    // show up escaping or re-encoding along the way.
    const std::string text = "<b>bold</b> & \"quoted\" 'x' \\ «ünï» 🦷\nsecond line";
    ASSERT_EQ(send(alice_, {{"message", text}}).status, 201);
    const auto chat = chat_on(*b_);
    ASSERT_TRUE(chat);
    EXPECT_EQ((*chat)["message"], text);
    const json stored = history(bob_);
    ASSERT_EQ(stored.size(), 1u);
    // A history row carries the text under both keys, and neither may differ from what was sent.
    EXPECT_EQ(stored[0]["content"], text);
    EXPECT_EQ(stored[0]["message"], text);
}

TEST_F(ChatRest, ChatNeedsAValidSession) {
    // Two header sets, none and an unknown token, against two routes make four requests, all
    // expecting the same answer.
    for (const std::map<std::string, std::string>& headers :
         {std::map<std::string, std::string>{}, {{"X-BW-Session", "forged"}}}) {
        for (const auto& res : {server_.post("/chat/send", {{"message", "hi"}}, headers),
                                server_.get("/chat/history", headers)}) {
            EXPECT_EQ(res.status, 401);
            EXPECT_EQ(res.json_body(), json({{"detail", "Missing or invalid session — please sign in again."}}));
        }
    }
    EXPECT_FALSE(chat_on(*anon_, 300ms));
    // Read with a valid session, the empty history proves that the refused posts stored nothing.
    EXPECT_EQ(history(alice_), json::array());
}

TEST_F(ChatRest, HistoryHoldsWhatTheUserMayReadWithTheAddedKeys) {
    // Each user should read the messages to everyone plus those they sent or received. Of these
    // five, Alice, Bob and Carol see four each, missing the one between the other two, and Dan
    // sees the two for everyone.
    ASSERT_EQ(send(alice_, {{"message", "all: from alice"}}).status, 201);
    ASSERT_EQ(send(alice_, {{"message", "alice to bob"}, {"recipient_user_id", bob_.id}}).status, 201);
    ASSERT_EQ(send(carol_, {{"message", "carol to alice"}, {"recipient_user_id", alice_.id}}).status, 201);
    // An explicit null recipient counts as everyone, just like a missing key.
    ASSERT_EQ(send(carol_, {{"message", "all: from carol"}, {"recipient_user_id", nullptr}}).status, 201);
    ASSERT_EQ(send(bob_, {{"message", "bob to carol"}, {"recipient_user_id", carol_.id}}).status, 201);
    EXPECT_EQ(texts(history(alice_)),
              (std::vector<std::string>{"all: from alice", "alice to bob", "carol to alice", "all: from carol"}));
    EXPECT_EQ(texts(history(bob_)),
              (std::vector<std::string>{"all: from alice", "alice to bob", "all: from carol", "bob to carol"}));
    EXPECT_EQ(texts(history(carol_)),
              (std::vector<std::string>{"all: from alice", "carol to alice", "all: from carol", "bob to carol"}));
    EXPECT_EQ(texts(history(dan_)), (std::vector<std::string>{"all: from alice", "all: from carol"}));

    // Index 1 is "alice to bob", a direct message, so recipient_user_id holds a real id here.
    const json row = history(bob_)[1];
    std::vector<std::string> keys;
    for (const auto& [k, v] : row.items()) keys.push_back(k);
    // The order is checked too. The last three keys repeat earlier values: message is content, ts
    // is created_at and display_name is user_name.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "sender_device_id", "sender_name", "recipient_device_id", "content",
                                              "created_at", "user_id", "user_name", "recipient_user_id", "message",
                                              "ts", "display_name"}));
    // A message sent over REST has no sending device, so this fixed text fills the field.
    EXPECT_EQ(row["sender_device_id"], "__staff__");
    EXPECT_EQ(row["sender_name"], "Alice");
    EXPECT_TRUE(row["recipient_device_id"].is_null());
    EXPECT_EQ(row["user_id"], alice_.id);
    EXPECT_EQ(row["user_name"], "AAA");
    EXPECT_EQ(row["recipient_user_id"], bob_.id);
    EXPECT_EQ(row["ts"], row["created_at"]);
    EXPECT_TRUE(is_timestamp(row["ts"]));
    // The live event carried the display name; history shows the user name.
    EXPECT_EQ(row["display_name"], "AAA");
}

TEST_F(ChatRest, HistoryKeepsTheNewestUpToTheLimitOldestFirst) {
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(send(alice_, {{"message", "m" + std::to_string(i)}}).status, 201);
    // The limit picks the newest rows, which are then listed oldest first: 2 out of five gives m4,
    // m5 and not m5, m4. Zero gives none, a negative number means no limit, and one above the
    // count gives all.
    static const struct {
        const char* query;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"m1", "m2", "m3", "m4", "m5"}},
        {"?limit=2", {"m4", "m5"}},
        {"?limit=0", {}},
        {"?limit=-1", {"m1", "m2", "m3", "m4", "m5"}},
        {"?limit=9", {"m1", "m2", "m3", "m4", "m5"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(history(bob_, c.query)), c.expected) << c.query;
    EXPECT_EQ(server_.get("/chat/history?limit=two", {{"X-BW-Session", bob_.token}}).status, 422);
}

TEST_F(ChatRest, ASenderDeletedAfterTheSessionCheckUsesTheBodysNames) {
    // A session whose user row is gone: the state right after a concurrent delete.
    const signed_in_user ghost{4242, access::issue_session(server_.app().staff, 4242)};
    // Both names are trimmed. A blank or missing user name becomes "Staff", and a blank or missing
    // display name takes the resulting user name, so " Z Dog " alone gives "Staff" and "Z Dog".
    static const struct {
        json body;
        const char* user_name;
        const char* display_name;
    } cases[] = {
        {{{"user_name", " Zed "}, {"display_name", ""}}, "Zed", "Zed"},
        {{{"display_name", " Z Dog "}}, "Staff", "Z Dog"},
        {{{"user_name", "   "}}, "Staff", "Staff"},
        {json::object(), "Staff", "Staff"},
    };
    for (const auto& c : cases) {
        json body = c.body;
        body["message"] = "hello";
        ASSERT_EQ(send(ghost, body).status, 201) << body.dump();
        const auto chat = chat_on(*b_);
        ASSERT_TRUE(chat);
        EXPECT_EQ((*chat)["user_name"], c.user_name) << body.dump();
        EXPECT_EQ((*chat)["display_name"], c.display_name) << body.dump();
    }
    // History shows the user name as display name, so the second entry is "Staff" although its
    // live event said "Z Dog".
    std::vector<std::string> shown;
    for (const auto& m : history(bob_)) shown.push_back(m["display_name"]);
    EXPECT_EQ(shown, (std::vector<std::string>{"Zed", "Staff", "Staff", "Staff"}));
}

}  // namespace
}  // namespace bw::test
