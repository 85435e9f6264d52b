// Device-to-device chat over /ws: who receives a CHAT_MESSAGE, what is stored,
// and which histories show it.
#include "tests/support/staff_clients.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Sends CHAT_MESSAGE events between devices and follows each one to three places: the sockets that
// get the relayed copy, the row in chat_messages, and the REST history of the users. Messages name
// devices, while delivery and history go by the users signed in on them, so the fixture has Alice
// on two devices, Bob on one, a desk with nobody signed in and an unregistered socket. say returns
// without waiting for the server. A test therefore waits for an event or a PONG before it reads
// the table.
class ChatSocket : public ::testing::Test {
protected:
    void SetUp() override {
        alice_ = add_signed_in_user(server_, "aaa", "Alice");
        bob_ = add_signed_in_user(server_, "bbb", "");
        // The device names differ from the users' names, so from_name tells which of the two the
        // server chose.
        a1_ = connect({{"device_id", "tab-a1"}, {"device_name", "Op 1 tablet"}, {"token", alice_.token}});
        a2_ = connect({{"device_id", "tab-a2"}, {"device_name", "Alice phone"}, {"token", alice_.token}});
        b_ = connect({{"device_id", "tab-b"}, {"device_name", "Op 2 tablet"}, {"token", bob_.token}});
        // Registers without any token, so this device has a name and an id but no user.
        desk_ = connect({{"device_id", "tab-x"}, {"device_name", "Desk"}});
        unregistered_ = server_.connect_ws();
        ASSERT_TRUE(unregistered_->next_event("INIT"));
    }

    std::unique_ptr<ws_client> connect(json registration) { return connect_registered(server_, std::move(registration)); }
    static void say(ws_client& from, const json& fields) {
        json message{{"event", "CHAT_MESSAGE"}};
        // The given fields are merged over the event name, so a case can leave out a key or give
        // it a wrong type.
        message.update(fields);
        from.send_json(message);
    }
    static std::optional<json> chat_on(ws_client& ws, std::chrono::milliseconds wait = 2s) {
        return ws.next_event("CHAT_MESSAGE", wait);
    }
    // Reads the table straight from the running server's database, which shows each row whoever
    // may read it, with the columns that the live event does not carry.
    json stored_messages() {
        auto db = server_.app().db.get_db();
        SQLite::Statement q(db, "SELECT * FROM chat_messages ORDER BY id");
        return store::rows_to_json(q);
    }
    std::vector<std::string> history_of(const signed_in_user& reader) {
        const auto res = server_.get("/chat/history", {{"X-BW-Session", reader.token}});
        EXPECT_EQ(res.status, 200);
        std::vector<std::string> out;
        for (const auto& m : res.json_body()) out.push_back(m["content"]);
        return out;
    }
    // The connection still reads messages: a PING is answered.
    static bool still_open(ws_client& ws) {
        // Messages on one connection arrive in order, so the PING reaches the server after
        // whatever the test sent before it.
        ws.send_json({{"event", "PING"}});
        return ws.next_event("PONG").has_value();
    }

    // Destroyed after the clients below, which are members declared later.
    running_server server_;
    signed_in_user alice_, bob_;
    std::unique_ptr<ws_client> a1_, a2_, b_, desk_, unregistered_;
};

TEST_F(ChatSocket, AMessageReachesTheSenderAndRecipientSidesOnly) {
    // Addressed to Bob's device, yet Alice's other device gets a copy as well, since delivery
    // covers the devices of both users.
    say(*a1_, {{"content", "  need gloves  "}, {"to_device_id", "tab-b"}});
    for (auto* ws : {a1_.get(), a2_.get(), b_.get()}) {
        const auto chat = chat_on(*ws);
        ASSERT_TRUE(chat);
        // The name is Alice's display name and not "Op 1 tablet": a signed-in user comes before
        // the device name.
        const json expected{{"event", "CHAT_MESSAGE"}, {"from_device_id", "tab-a1"}, {"from_name", "Alice"},
                            {"to_device_id", "tab-b"},  {"content", "need gloves"},   {"timestamp", (*chat)["timestamp"]}};
        EXPECT_EQ(chat->dump(), expected.dump());
    }
    for (auto* ws : {desk_.get(), unregistered_.get()}) EXPECT_FALSE(chat_on(*ws, 300ms));

    const json rows = stored_messages();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["sender_device_id"], "tab-a1");
    EXPECT_EQ(rows[0]["sender_name"], "Alice");
    EXPECT_EQ(rows[0]["recipient_device_id"], "tab-b");
    EXPECT_EQ(rows[0]["content"], "need gloves");
    EXPECT_EQ(rows[0]["user_id"], alice_.id);
    // Here user_name holds the shown name "Alice", whereas a message sent over REST stores "AAA".
    EXPECT_EQ(rows[0]["user_name"], "Alice");
    // The message named just tab-b; the server found Bob through the user signed in on that
    // device.
    EXPECT_EQ(rows[0]["recipient_user_id"], bob_.id);
    EXPECT_EQ(history_of(alice_), std::vector<std::string>{"need gloves"});
    EXPECT_EQ(history_of(bob_), std::vector<std::string>{"need gloves"});
}

TEST_F(ChatSocket, AnAnonymousDeviceReachesEveryDeviceOfTheRecipientsUser) {
    say(*desk_, {{"content", "patient here"}, {"to_device_id", "tab-a2"}});
    // tab-a2 was addressed, but tab-a1 gets the message too because Alice is signed in on both.
    for (auto* ws : {desk_.get(), a2_.get(), a1_.get()}) {
        const auto chat = chat_on(*ws);
        ASSERT_TRUE(chat);
        EXPECT_EQ((*chat)["from_name"], "Desk");
        EXPECT_EQ((*chat)["from_device_id"], "tab-x");
    }
    EXPECT_FALSE(chat_on(*b_, 300ms));
    const json rows = stored_messages();
    ASSERT_EQ(rows.size(), 1u);
    // With nobody signed in, the id is null while the user name is an empty string.
    EXPECT_TRUE(rows[0]["user_id"].is_null());
    EXPECT_EQ(rows[0]["user_name"], "");
    EXPECT_EQ(rows[0]["sender_name"], "Desk");
    EXPECT_EQ(rows[0]["recipient_user_id"], alice_.id);
    EXPECT_EQ(history_of(alice_), std::vector<std::string>{"patient here"});
    EXPECT_EQ(history_of(bob_), std::vector<std::string>{});
}

TEST_F(ChatSocket, AMessageToADeviceNotConnectedGoesBackToTheSendersDevicesOnly) {
    // No device with this id is connected, so no user can be found for it; the message is still
    // stored and echoed.
    say(*a1_, {{"content", "anyone?"}, {"to_device_id", "tab-gone"}});
    EXPECT_TRUE(chat_on(*a1_));
    EXPECT_TRUE(chat_on(*a2_));
    for (auto* ws : {b_.get(), desk_.get(), unregistered_.get()}) EXPECT_FALSE(chat_on(*ws, 300ms));
    const json rows = stored_messages();
    ASSERT_EQ(rows.size(), 1u);
    // A null recipient user alone does not make a row readable by everyone: Bob's history stays
    // empty although this row has one.
    EXPECT_TRUE(rows[0]["recipient_user_id"].is_null());
    EXPECT_EQ(rows[0]["recipient_device_id"], "tab-gone");
    EXPECT_EQ(history_of(alice_), std::vector<std::string>{"anyone?"});
    EXPECT_EQ(history_of(bob_), std::vector<std::string>{});
}

TEST_F(ChatSocket, ADeviceWithNobodySignedInIsReachedByItsDeviceIdOnly) {
    // The desk has no user, so its device id is the one thing that can match.
    say(*b_, {{"content", "front desk?"}, {"to_device_id", "tab-x"}});
    for (auto* ws : {b_.get(), desk_.get()}) EXPECT_TRUE(chat_on(*ws));
    for (auto* ws : {a1_.get(), a2_.get(), unregistered_.get()}) EXPECT_FALSE(chat_on(*ws, 300ms));
    const json rows = stored_messages();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0]["recipient_user_id"].is_null());
    EXPECT_EQ(rows[0]["user_name"], "BBB") << "the connection's name: the user name when the display name is blank";
}

TEST_F(ChatSocket, MessagesThatDoNotQualifyAreDroppedSilently) {
    // Each case spoils one field and keeps the other valid, so a message that got through would
    // point to the missing check.
    static const struct {
        const char* name;
        json fields;
    } cases[] = {
        {"empty text", {{"content", "   "}, {"to_device_id", "tab-b"}}},
        {"no text", {{"to_device_id", "tab-b"}}},
        {"text not a string", {{"content", 42}, {"to_device_id", "tab-b"}}},
        {"no recipient", {{"content", "hi"}}},
        {"empty recipient", {{"content", "hi"}, {"to_device_id", ""}}},
        {"recipient not a string", {{"content", "hi"}, {"to_device_id", 7}}},
    };
    for (const auto& c : cases) {
        // Checked after each case: a wrong type such as 42 or 7 must neither end the connection
        // nor stop it from answering.
        say(*a1_, c.fields);
        EXPECT_TRUE(still_open(*a1_)) << c.name;
    }
    // The fields are valid here; the message is dropped because its sender has not registered.
    say(*unregistered_, {{"content", "hi"}, {"to_device_id", "tab-b"}});
    EXPECT_TRUE(still_open(*unregistered_));
    for (auto* ws : {a1_.get(), a2_.get(), b_.get(), desk_.get(), unregistered_.get()})
        EXPECT_FALSE(chat_on(*ws, 200ms));
    EXPECT_EQ(stored_messages(), json::array());
}

TEST_F(ChatSocket, AFailedStoreIsLoggedDeliversNothingAndEndsTheSendersConnection) {
    // The trigger makes every insert into the table fail with "store down", the text looked for in
    // the log below.
    server_.app().db.get_db().exec(
        "CREATE TRIGGER refuse_chat BEFORE INSERT ON chat_messages BEGIN SELECT RAISE(ABORT, 'store down'); END");
    say(*a1_, {{"content", "lost"}, {"to_device_id", "tab-b"}});
    // The row is stored before anything is sent, so a failed insert leaves even the sender without
    // a copy.
    EXPECT_FALSE(chat_on(*a1_)) << "no echo of a message that was not stored";
    EXPECT_TRUE(a1_->closed());
    // Bob's queue may still hold device lists from the setup that include tab-a1. The loop passes
    // over those until a list without it comes, fails at once on a chat message, and fails too
    // when messages stop coming.
    for (;;) {
        const auto message = b_->next_json();
        ASSERT_TRUE(message) << "no DEVICES_UPDATE without the sender";
        ASSERT_NE((*message)["event"], "CHAT_MESSAGE");
        if ((*message)["event"] != "DEVICES_UPDATE") continue;
        const json& devices = (*message)["devices"];
        if (std::none_of(devices.begin(), devices.end(), [](const json& d) { return d["device_id"] == "tab-a1"; }))
            break;
    }
    // The failure ends the sending connection alone: Alice's other device just gets nothing, and
    // Bob's still answers.
    EXPECT_FALSE(chat_on(*a2_, 300ms));
    EXPECT_TRUE(server_.log_contains("ERROR:chat:CHAT_MESSAGE store failed: store down"));
    EXPECT_TRUE(still_open(*b_));
}

TEST_F(ChatSocket, TheShownNameFallsBackToTheDeviceNameThenTheAddress) {
    // No user and a blank device name leave the client address as the last choice; the desk's
    // "Desk" shows the step before it.
    auto nameless = connect({{"device_id", "tab-n"}, {"device_name", ""}});
    say(*nameless, {{"content", "hello"}, {"to_device_id", "tab-b"}});
    const auto chat = chat_on(*b_);
    ASSERT_TRUE(chat);
    EXPECT_EQ((*chat)["from_name"], "127.0.0.1");
    EXPECT_EQ(stored_messages()[0]["sender_name"], "127.0.0.1");
}

TEST_F(ChatSocket, TextIsRelayedExactly) {
    // Markup, quotes and multi-byte characters must come through unescaped, both live and in the
    // table.
    const std::string text = "<img src=x onerror=alert(1)> \"q\" «ü» 🦷";
    say(*a1_, {{"content", text}, {"to_device_id", "tab-b"}});
    const auto chat = chat_on(*b_);
    ASSERT_TRUE(chat);
    EXPECT_EQ((*chat)["content"], text);
    EXPECT_EQ(stored_messages()[0]["content"], text);
}

}  // namespace
}  // namespace bw::test
