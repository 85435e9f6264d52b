// Answering pages through real HTTP and WebSocket clients: who acknowledged,
// "on my way" over REST and over the screen's own socket, what a new screen
// and the listing show, the interface description, and the responders of the
// analytics summary.
#include "tests/integration/paging_test_support.h"
#include "tests/support/staff_clients.h"
#include "tests/support/test_env.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Raises pages over REST, answers them as a user or a screen, and checks the answer in what comes
// back: the reply, the broadcast that other screens hear, and the row in the database. The usual
// path is to connect the screens, raise a page, read its PAGE event, answer, and then compare.
// Screens have to be connected before the answer is sent, or they miss the broadcast. The server's
// clock moves when a test advances it, so an expected timestamp can be taken from now_text() and
// compared exactly. Later tests look at the listing, the interface description and the analytics
// built from the same answers.
class PagingAnswers : public PagingTest {
protected:
    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. The
    // returned id is what the other helpers take. Button type 1 has no escalation time, so a page
    // raised with the default stays clear of escalation.
    std::int64_t raise(std::int64_t room_id, std::int64_t button_type_id = 1) {
        const auto res = srv().post("/pages", {{"room_id", room_id}, {"button_type_id", button_type_id}});
        EXPECT_EQ(res.status, 201) << res.body;
        return res.json_body()["page_id"].get<std::int64_t>();
    }
    // The last path segment is passed as text, "acknowledge" or "on-my-way", so both answers share
    // one helper. Callers pass nullptr as the body for an answer that sends none.
    http_result answer(std::int64_t page_id, const char* what, const json& body,
                       const std::map<std::string, std::string>& headers = {}) {
        return srv().post("/pages/" + std::to_string(page_id) + "/" + what, body, headers);
    }
    std::map<std::string, std::string> session(const std::string& token) { return {{"X-BW-Session", token}}; }
    // Tests compare this event as dumped text, so the order of the keys counts as well as their
    // values: timestamp comes before answered_by here.
    json ack_event(std::int64_t page_id, const std::string& at, const std::string& by) {
        return json{{"event", "ACK"}, {"page_id", page_id}, {"timestamp", at}, {"answered_by", by}};
    }
    // The order differs from the ACK event: here the name comes before the timestamp, and its key
    // is "by".
    json on_my_way_event(std::int64_t page_id, const std::string& by, const std::string& at) {
        return json{{"event", "ON_MY_WAY"}, {"page_id", page_id}, {"by", by}, {"timestamp", at}};
    }
    // The column goes into the SQL as an expression, so a caller can turn a number into text with
    // "acknowledged || ''"; a bare integer column would make the string conversion throw. SQL NULL
    // comes back as "<null>", which keeps it apart from an empty string. The page must exist,
    // since the first row is taken unchecked.
    std::string stored(std::int64_t page_id, const char* column) {
        const json row = rows("SELECT " + std::string(column) + " AS v FROM pages WHERE id = " +
                              std::to_string(page_id))[0];
        return row["v"].is_null() ? "<null>" : row["v"].get<std::string>();
    }
};

TEST_F(PagingAnswers, AnAcknowledgementTellsEveryScreenWhoAnswered) {
    const auto ada = add_signed_in_user(srv(), "ADA", "Dr. Ada");
    // The display name is nothing but blanks, so an answer by this user must show "BOB" instead.
    const auto bob = add_signed_in_user(srv(), "BOB", "   ");
    auto named = connect_registered(srv(), {{"device_id", "tab-1"}, {"device_name", "Front Tablet"},
                                            {"room_name", "Op 1"}});
    // This screen registers no device name, which leaves its room name as the name to answer with.
    auto unnamed = connect_registered(srv(), {{"device_id", "tab-2"}, {"room_name", "Op 2"}});
    auto watcher = screen();
    // The rows fix an order of precedence. A valid session wins over a device id; without one the
    // connected screen's device name is used, then its room name; with neither the name is empty.
    // An unknown session is not refused but treated as if none had been sent.
    static const struct {
        const char* what;
        json body;
        std::string token;  // empty: no X-BW-Session
        const char* answered_by;
    } cases[] = {
        {"signed-in user", json::object(), "ada", "Dr. Ada"},
        {"signed-in user also naming a screen", {{"device_id", "tab-1"}}, "ada", "Dr. Ada"},
        {"user with a blank display name", json::object(), "bob", "BOB"},
        {"named screen", {{"device_id", "tab-1"}}, "", "Front Tablet"},
        {"screen without a device name", {{"device_id", "tab-2"}}, "", "Op 2"},
        {"unknown session falls back to the screen", {{"device_id", "tab-1"}}, "not-a-token", "Front Tablet"},
        {"device id that is not connected", {{"device_id", "gone"}}, "", ""},
        {"no body at all", nullptr, "", ""},
        {"an empty object", json::object(), "", ""},
    };
    for (const auto& c : cases) {
        // A fresh page for each case, because the page of the previous case is already
        // acknowledged.
        const std::int64_t page_id = raise(3);
        ASSERT_TRUE(watcher->next_event("PAGE")) << c.what;
        // Puts a second between raising and answering, so an ACK event carrying the page's
        // creation time would not match now_text().
        srv().clock().advance(1s);
        std::map<std::string, std::string> headers;
        // "ada" and "bob" in the table stand for the tokens received at sign-in. Other text, such
        // as "not-a-token", is sent as it is.
        if (!c.token.empty())
            headers = session(c.token == "ada" ? ada.token : c.token == "bob" ? bob.token : c.token);
        const auto res = answer(page_id, "acknowledge", c.body, headers);
        ASSERT_EQ(res.status, 200) << c.what << ": " << res.body;
        EXPECT_EQ(res.body, R"({"status":"acknowledged"})") << c.what;
        const auto ack = watcher->next_event("ACK");
        ASSERT_TRUE(ack) << c.what;
        EXPECT_EQ(ack->dump(), ack_event(page_id, now_text(), c.answered_by).dump()) << c.what;
        // The name is stored with the page as well as broadcast. An unnamed answer stores an empty
        // string, not NULL, which stored() would show as "<null>".
        EXPECT_EQ(stored(page_id, "acknowledged_by"), c.answered_by) << c.what;
    }
    // Nine cases give nine ACK rows with no device id, including the cases whose body named a
    // device. Who answered is kept on the page, not in this audit column.
    EXPECT_EQ(rows("SELECT count(*) AS n FROM audit_log WHERE event = 'ACK' AND device_id IS NULL")[0]["n"],
              std::size(cases))
        << "the acknowledgement's audit row is as before";
}

// The status of a JSON POST sent from 127.0.0.2, another address of this machine.
int post_from_another_address(std::uint16_t port, const std::string& target, const json& body) {
    namespace net = boost::asio;
    net::io_context io;
    // A hand-made request over a plain socket, because the source address has to be chosen before
    // connecting.
    net::ip::tcp::socket socket(io);
    socket.open(net::ip::tcp::v4());
    socket.bind({net::ip::make_address("127.0.0.2"), 0});
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    const std::string text = body.dump();
    // "Connection: close" makes the server end the stream after its reply. Without it the read
    // below could wait on a connection that is kept open.
    const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
    net::write(socket, net::buffer(request));
    std::string answer;
    // Reading to the end finishes with an end-of-file error. Taking it in ec keeps the read from
    // throwing on that normal ending.
    boost::system::error_code ec;
    net::read(socket, net::dynamic_buffer(answer), ec);  // to the end: the server closes
    // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 200 OK" the three characters from offset 9
    // are "200". A reply too short to hold a status gives 0, which matches no expected status.
    return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

TEST_F(PagingAnswers, AScreenIsNamedOnlyByRequestsFromItsOwnAddress) {
    auto tablet = connect_registered(srv(), {{"device_id", "tab-1"}, {"device_name", "Front Tablet"}});
    auto watcher = screen();
    const std::int64_t page_id = raise(3);
    ASSERT_TRUE(watcher->next_event("PAGE"));
    const std::string target = "/pages/" + std::to_string(page_id) + "/acknowledge";
    // The answer itself still counts and returns 200; what the foreign address loses is the name.
    // The same device id sent from the tablet's own address gives "Front Tablet" in the test
    // above.
    ASSERT_EQ(post_from_another_address(srv().port(), target, {{"device_id", "tab-1"}}), 200);
    const auto ack = watcher->next_event("ACK");
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["answered_by"], "") << "another machine answered in the tablet's name";
    EXPECT_EQ(stored(page_id, "acknowledged_by"), "");
}

TEST_F(PagingAnswers, AWrongBodyIsRefusedAndNothingIsAcknowledged) {
    const std::int64_t page_id = raise(3);
    // A device id of the wrong type and a body that is not an object are both refused with 422,
    // whereas a missing body or an unknown device id is accepted.
    EXPECT_EQ(answer(page_id, "acknowledge", {{"device_id", 12}}).status, 422);
    EXPECT_EQ(answer(page_id, "acknowledge", json::array()).status, 422);
    EXPECT_EQ(answer(page_id, "on-my-way", {{"device_id", false}}).status, 422);
    // The flag is a number, so it is joined with an empty string to be read as text; "0" means
    // still open.
    EXPECT_EQ(stored(page_id, "acknowledged || ''"), "0");
    EXPECT_EQ(stored(page_id, "on_the_way_at"), "<null>");
}

TEST_F(PagingAnswers, OnMyWayReachesEveryScreenAndALaterOneReplacesIt) {
    const auto ada = add_signed_in_user(srv(), "ADA", "Dr. Ada");
    auto hall = connect_registered(srv(), {{"device_id", "hall"}, {"device_name", "Hall Tablet"}});
    auto first = screen();
    auto second = screen();
    // Type 4 escalates after 2 minutes. The clock moves 5 s and then 20 s in this test, so the
    // page is 25 s old at the end and "escalated" must still be false.
    const std::int64_t page_id = raise(2, 4);
    ASSERT_TRUE(first->next_event("PAGE"));
    ASSERT_TRUE(second->next_event("PAGE"));
    srv().clock().advance(5s);
    // Taken before the request. The clock stands still until the next advance, so the server
    // stamps the same time.
    const std::string first_at = now_text();
    auto res = answer(page_id, "on-my-way", nullptr, session(ada.token));
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, R"({"status":"on_the_way"})");
    // The registered tablet is included to show that registering does not take a screen out of the
    // broadcast.
    for (auto* ws : {first.get(), second.get(), hall.get()}) {
        const auto event = ws->next_event("ON_MY_WAY");
        ASSERT_TRUE(event);
        EXPECT_EQ(event->dump(), on_my_way_event(page_id, "Dr. Ada", first_at).dump());
    }
    EXPECT_EQ(stored(page_id, "on_the_way_by"), "Dr. Ada");
    EXPECT_EQ(stored(page_id, "on_the_way_at"), first_at);
    EXPECT_EQ(stored(page_id, "acknowledged || ''"), "0") << "on the way is not an acknowledgement";

    // Moves the time on so that the second answer's timestamp differs from the first, and a row
    // that kept the old time would be noticed.
    srv().clock().advance(20s);
    const std::string later_at = now_text();
    ASSERT_EQ(answer(page_id, "on-my-way", {{"device_id", "hall"}}).status, 200);
    // The second answer is not refused: the page is still open, and the newer name and time
    // overwrite the older ones.
    EXPECT_EQ(next_dump(*first), on_my_way_event(page_id, "Hall Tablet", later_at).dump());
    EXPECT_EQ(stored(page_id, "on_the_way_by"), "Hall Tablet");
    EXPECT_EQ(stored(page_id, "on_the_way_at"), later_at);

    // A screen that connects now heard neither broadcast, so the state must reach it through the
    // INIT snapshot, with the later of the two answers.
    auto late = srv().connect_ws();
    const auto init = late->next_event("INIT");
    ASSERT_TRUE(init);
    ASSERT_EQ((*init)["active_pages"].size(), 1u);
    const json& open = (*init)["active_pages"][0];
    // The exact list also fixes the order of the keys and fails when a field is added or dropped.
    EXPECT_EQ(keys_of(open), (std::vector<std::string>{"page_id", "room_id", "room", "type", "color", "flash_speed",
                                                       "sound_file", "timestamp", "on_the_way_by", "on_the_way_at",
                                                       "escalated"}));
    EXPECT_EQ(open["on_the_way_by"], "Hall Tablet");
    EXPECT_EQ(open["on_the_way_at"], later_at);
    EXPECT_EQ(open["escalated"], false);
}

TEST_F(PagingAnswers, OnMyWayToAMissingOrAnsweredPageIsRefusedAndBroadcastsNothing) {
    auto ws = screen();
    const std::int64_t page_id = raise(4);
    ASSERT_TRUE(ws->next_event("PAGE"));
    // No page has id 999 here, so this is the not-found case; the conflict case needs the
    // acknowledged page below.
    auto res = answer(999, "on-my-way", nullptr);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, R"({"detail":"Page not found"})");
    ASSERT_EQ(answer(page_id, "acknowledge", nullptr).status, 200);
    // The ACK event is read off the socket first, so that the check for silence further down is
    // about the refused answers alone.
    ASSERT_TRUE(ws->next_event("ACK"));
    res = answer(page_id, "on-my-way", {{"device_id", "x"}});
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(res.body, R"({"detail":"Page already acknowledged"})");
    expect_no_broadcast(*ws, "refused answers");
    EXPECT_EQ(stored(page_id, "on_the_way_at"), "<null>");
    // A refused answer leaves no audit row either, neither for the missing page nor for the
    // acknowledged one.
    EXPECT_EQ(rows("SELECT count(*) AS n FROM audit_log WHERE event = 'ON_MY_WAY'")[0]["n"], 0);
}

TEST_F(PagingAnswers, AScreenAnswersOverItsOwnSocketWithItsIdentity) {
    const auto ada = add_signed_in_user(srv(), "ADA", "Dr. Ada");
    // The registration claims another user name next to Ada's token. The events below must say
    // "Dr. Ada", so the session decides and not the claimed name.
    auto signed_in = connect_registered(srv(), {{"device_id", "tab-ada"}, {"device_name", "Ada's Tablet"},
                                                {"token", ada.token}, {"user_name", "someone else"}});
    auto named = connect_registered(srv(), {{"device_id", "tab-hall"}, {"device_name", "Hall Tablet"},
                                            {"room_name", "Hall"}});
    // Registered without a device name, so its answers must carry "Op 5".
    auto roomed = connect_registered(srv(), {{"device_id", "tab-op5"}, {"room_name", "Op 5"}});
    auto watcher = screen();
    const std::int64_t first = raise(1, 4);
    const std::int64_t second = raise(2, 4);
    // Two pages were raised, so two PAGE events are read before the answers are compared with the
    // next message.
    ASSERT_TRUE(watcher->next_event("PAGE"));
    ASSERT_TRUE(watcher->next_event("PAGE"));

    // The message holds only the event and the page id. The name comes from what the connection
    // registered, so a screen does not state who it is with each answer.
    signed_in->send_json({{"event", "ON_MY_WAY"}, {"page_id", first}});
    EXPECT_EQ(next_dump(*watcher), on_my_way_event(first, "Dr. Ada", now_text()).dump());
    const auto own = signed_in->next_event("ON_MY_WAY");
    ASSERT_TRUE(own) << "the sender hears the broadcast like everyone";
    EXPECT_EQ((*own)["page_id"], first);

    // The same page again from another screen: as over REST, the later answer replaces the earlier
    // one.
    named->send_json({{"event", "ON_MY_WAY"}, {"page_id", first}});
    EXPECT_EQ(next_dump(*watcher), on_my_way_event(first, "Hall Tablet", now_text()).dump());

    roomed->send_json({{"event", "ACK"}, {"page_id", second}});
    EXPECT_EQ(next_dump(*watcher), ack_event(second, now_text(), "Op 5").dump());
    EXPECT_EQ(stored(second, "acknowledged_by"), "Op 5");
    // One acknowledgement over the socket writes exactly one audit row.
    EXPECT_EQ(rows("SELECT count(*) AS n FROM audit_log WHERE event = 'ACK' AND page_id = " +
                   std::to_string(second))[0]["n"],
              1);

    // Two "on my way" answers have left the first page open, so it can still be acknowledged.
    signed_in->send_json({{"event", "ACK"}, {"page_id", first}});
    EXPECT_EQ(next_dump(*watcher), ack_event(first, now_text(), "Dr. Ada").dump());
}

TEST_F(PagingAnswers, SocketAnswersThatFailAreIgnoredAndTheConnectionStays) {
    auto tablet = connect_registered(srv(), {{"device_id", "tab-1"}, {"device_name", "Tablet"}});
    auto watcher = screen();
    const std::int64_t page_id = raise(1);
    ASSERT_TRUE(watcher->next_event("PAGE"));
    ASSERT_EQ(answer(page_id, "acknowledge", nullptr).status, 200);
    ASSERT_TRUE(watcher->next_event("ACK"));
    // In order: a page that does not exist, a page already acknowledged, an id sent as text, no id
    // at all, and an id with a fraction.
    static const json messages[] = {
        {{"event", "ON_MY_WAY"}, {"page_id", 999}},
        {{"event", "ON_MY_WAY"}, {"page_id", page_id}},
        {{"event", "ON_MY_WAY"}, {"page_id", "1"}},
        {{"event", "ACK"}},
        {{"event", "ACK"}, {"page_id", 1.5}},
    };
    for (const auto& m : messages) ASSERT_TRUE(tablet->send_json(m)) << m.dump();
    // Messages on one connection arrive in order, so the PONG also shows that the server has read
    // past the five failing answers before the watcher is checked for silence.
    tablet->send_json({{"event", "PING"}});
    EXPECT_TRUE(tablet->next_event("PONG")) << "still connected";
    expect_no_broadcast(*watcher, "failed socket answers");
    EXPECT_EQ(stored(page_id, "on_the_way_at"), "<null>");
}

TEST_F(PagingAnswers, SocketAnswersCountTowardsTheMessageRate) {
    auto tablet = connect_registered(srv(), {{"device_id", "tab-1"}, {"device_name", "Tablet"}});
    // The clock stands still: every message falls within one second.
    for (int i = 0; i < 25; ++i) tablet->send_json({{"event", i % 2 ? "ACK" : "ON_MY_WAY"}, {"page_id", 999}});
    // The close reaches the client some time after the sends, so the test polls for it instead of
    // checking once.
    ASSERT_TRUE(eventually([&] { return tablet->closed(); }));
    // 1008 is the WebSocket close code for a policy violation.
    EXPECT_EQ(tablet->close_code(), 1008);
}

TEST_F(PagingAnswers, TheListingCarriesTheAnswerColumnsAfterTheOldOnes) {
    const auto ada = add_signed_in_user(srv(), "ADA", "Dr. Ada");
    const std::int64_t page_id = raise(6);
    ASSERT_EQ(answer(page_id, "on-my-way", nullptr, session(ada.token)).status, 200);
    // Kept before the clock moves on, so that on_the_way_at is told apart from acknowledged_at,
    // which is 3 s later.
    const std::string on_way_at = now_text();
    srv().clock().advance(3s);
    ASSERT_EQ(answer(page_id, "acknowledge", nullptr, session(ada.token)).status, 200);
    const json listed = srv().get("/pages").json_body();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(keys_of(listed[0]), (std::vector<std::string>{"id", "room", "type", "color", "created_at",
                                                            "acknowledged", "acknowledged_at", "acknowledged_by",
                                                            "on_the_way_by", "on_the_way_at", "escalated_at"}));
    EXPECT_EQ(listed[0]["acknowledged_by"], "Dr. Ada");
    // Acknowledging does not clear the earlier "on my way"; the listing shows both.
    EXPECT_EQ(listed[0]["on_the_way_by"], "Dr. Ada");
    EXPECT_EQ(listed[0]["on_the_way_at"], on_way_at);
    EXPECT_EQ(listed[0]["escalated_at"], nullptr);
}

TEST_F(PagingAnswers, TheInterfaceDescriptionListsBothAnswersWithTheirOptionalBody) {
    const json doc = srv().get("/openapi.json").json_body();
    for (const char* path : {"/pages/{page_id}/acknowledge", "/pages/{page_id}/on-my-way"}) {
        // Checked first because doc is const, and reading a missing key of a const json object
        // with [] is undefined.
        ASSERT_TRUE(doc["paths"].contains(path)) << path;
        const json& op = doc["paths"][path]["post"];
        EXPECT_FALSE(op["summary"].get<std::string>().empty()) << path;
        // Matches the tests above, where an answer without a body is accepted.
        EXPECT_EQ(op["requestBody"]["required"], false) << path;
        EXPECT_EQ(op["requestBody"]["content"]["application/json"]["schema"]["$ref"], "#/components/schemas/PageAnswer")
            << path;
    }
    const json& model = doc["components"]["schemas"]["PageAnswer"];
    EXPECT_EQ(model["properties"]["device_id"]["type"], "string");
    EXPECT_EQ(model["properties"]["device_id"]["default"], "");
    // No "required" list and an empty default together mean that {} is a valid body, as an
    // acknowledgement with an empty object shows.
    EXPECT_FALSE(model.contains("required"));
}

TEST_F(PagingAnswers, AnalyticsListsRespondersByAnswersWithTheirMedianTime) {
    const auto ada = add_signed_in_user(srv(), "ADA", "Dr. Ada");
    auto hall = connect_registered(srv(), {{"device_id", "hall"}, {"device_name", "Hall Tablet"}});
    // Ada answers after 10, 30 and 100 s; the hall tablet after 20 and 40 s; one answer has no name.
    const struct {
        std::chrono::seconds after;
        bool by_ada;
        bool anonymous;
    } answers[] = {{10s, true, false}, {20s, false, false}, {30s, true, false},
                   {40s, false, false}, {100s, true, false}, {5s, false, true}};
    for (const auto& a : answers) {
        const std::int64_t page_id = raise(1);
        // The clock moves only between raising and answering, so each response time is exactly the
        // value in the table.
        srv().clock().advance(a.after);
        const auto res = a.anonymous ? answer(page_id, "acknowledge", nullptr)
                         : a.by_ada  ? answer(page_id, "acknowledge", nullptr, session(ada.token))
                                     : answer(page_id, "acknowledge", {{"device_id", "hall"}});
        ASSERT_EQ(res.status, 200);
    }
    raise(2);  // open: not an answer
    const json summary = srv().get("/analytics/summary").json_body();
    EXPECT_EQ(keys_of(summary).back(), "responders") << "after the existing fields";
    // The answer without a name appears under no responder. Comparing dumped text also requires
    // the median to be written as 30.0, not as the integer 30.
    EXPECT_EQ(summary["responders"].dump(),
              json::array({{{"name", "Dr. Ada"}, {"answers", 3}, {"median_response_seconds", 30.0}},
                           {{"name", "Hall Tablet"}, {"answers", 2}, {"median_response_seconds", 30.0}}})
                  .dump());
}

}  // namespace
}  // namespace bw::test
