// Pages through real HTTP and WebSocket clients: raising one, the audit row,
// acknowledging, paging every room and the listing.
#include "tests/integration/paging_test_support.h"

namespace bw::test {
namespace {

// Raises, acknowledges and lists pages, and checks that the reply, the stored rows, the audit log
// and the screen's event agree. The server's clock moves only when a test advances it, so a
// timestamp read before a request equals the one the server writes. Most expectations compare JSON
// as text, which makes key order part of the contract. Screens connect after setup requests,
// because an event left unread would be taken for the next one.
class PagingPages : public PagingTest {
protected:
    // Sent without the admin headers: raising a page needs no key, unlike deleting a room.
    http_result page(std::int64_t room_id, std::int64_t button_type_id) {
        return srv().post("/pages", {{"room_id", room_id}, {"button_type_id", button_type_id}});
    }
    // Lists the keys in the order the server writes them, since callers compare the dumped text.
    // The same object serves as a single page's reply and event and as an element of a page for
    // all rooms.
    json page_event(std::int64_t id, const char* room, const char* type, const char* color, const char* flash,
                    const std::string& at) {
        return json{{"event", "PAGE"}, {"page_id", id},     {"room", room},       {"type", type},
                    {"color", color},  {"flash_speed", flash}, {"sound_file", ""}, {"timestamp", at}};
    }
};

TEST_F(PagingPages, RaisingAPageStoresItAuditsItAndBroadcastsTheSameObject) {
    auto ws = screen();
    // Can be read before the request because the clock stands still in between.
    const std::string at = now_text();
    ASSERT_EQ(at, "2024-03-05T10:20:30.123456+00:00");
    const auto res = page(3, 1);
    ASSERT_EQ(res.status, 201) << res.body;
    const json expected = page_event(1, "Op 3", "Doctor Needed", "#FFC107", "slow", at);
    EXPECT_EQ(res.body, expected.dump());
    const auto event = ws->next_json();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->dump(), expected.dump());
    // Selects every column, so a column added to the table has to be added here too. A new page
    // starts unacknowledged, with its later times null.
    EXPECT_EQ(rows("SELECT * FROM pages").dump(),
              json::array({{{"id", 1}, {"room_id", 3}, {"button_type_id", 1}, {"created_at", at},
                            {"acknowledged", 0}, {"acknowledged_at", nullptr}, {"acknowledged_by", ""},
                            {"on_the_way_by", nullptr}, {"on_the_way_at", nullptr}, {"escalated_at", nullptr}}})
                  .dump());
    // The audit row carries the room's name and the type's label as text next to the ids, so the
    // entry can be read without joining other tables.
    EXPECT_EQ(rows("SELECT * FROM audit_log").dump(),
              json::array({{{"id", 1}, {"event", "PAGE"}, {"room_id", 3}, {"room_name", "Op 3"}, {"page_id", 1},
                            {"device_id", nullptr}, {"device_ip", "127.0.0.1"}, {"note", "Doctor Needed"},
                            {"created_at", at}}})
                  .dump());
}

TEST_F(PagingPages, TwoPagesInARowAreTwoPagesTwoAuditRowsTwoEvents) {
    auto ws = screen();
    const auto first = page(2, 4).json_body();
    // Moves the time from 30.123456 to 31.623456 seconds, so the second page can be told from the
    // first by its timestamp as well as its id.
    srv().clock().advance(std::chrono::milliseconds(1500));
    // The same room and type again: an open page does not absorb a repeat.
    const auto second = page(2, 4).json_body();
    EXPECT_EQ(first["page_id"], 1);
    EXPECT_EQ(second["page_id"], 2);
    EXPECT_EQ(second["timestamp"], "2024-03-05T10:20:31.623456+00:00");
    // The events must arrive in the order in which the pages were raised.
    EXPECT_EQ(next_dump(*ws), first.dump());
    EXPECT_EQ(next_dump(*ws), second.dump());
    const json audit = rows("SELECT event, page_id, created_at FROM audit_log ORDER BY id");
    EXPECT_EQ(audit.dump(), json::array({{{"event", "PAGE"}, {"page_id", 1}, {"created_at", first["timestamp"]}},
                                         {{"event", "PAGE"}, {"page_id", 2}, {"created_at", second["timestamp"]}}})
                                .dump());
}

TEST_F(PagingPages, PagesForMissingOrRemovedRoomsAndTypesAreRefused) {
    // Makes room 5 exist but inactive, so the first case shows that a removed room is refused just
    // like an unknown one.
    ASSERT_EQ(srv().del("/rooms/5", admin()).status, 204);
    // Each case breaks the room, the type or both; the reply has the same wording, so it does not
    // tell which was missing.
    static const struct {
        std::int64_t room_id;
        std::int64_t button_type_id;
    } cases[] = {{5, 1}, {99, 1}, {1, 99}, {0, 0}, {-1, 2}};
    auto ws = screen();
    const json before = snapshot();
    for (const auto& c : cases) {
        const auto res = page(c.room_id, c.button_type_id);
        EXPECT_EQ(res.status, 404) << c.room_id << "/" << c.button_type_id;
        EXPECT_EQ(res.body, R"({"detail":"Room or button type not found"})") << c.room_id << "/" << c.button_type_id;
    }
    // A body of the wrong shape gives 422, while well-formed ids that match nothing give 404.
    // "[1,1]" has two numbers but no keys to read them by.
    for (const char* body : {R"({"room_id":1})", R"({"room_id":"one","button_type_id":1})", "[1,1]", ""})
        EXPECT_EQ(http_request(srv().port(), "POST", "/pages", body).status, 422) << body;
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "refused pages");
}

TEST_F(PagingPages, AcknowledgingMarksThePageAuditsAndBroadcasts) {
    // Raised before the screen connects, so the first event read below is the acknowledgement.
    ASSERT_EQ(page(1, 2).status, 201);
    auto ws = screen();
    srv().clock().advance(std::chrono::seconds(40));
    const std::string first_ack = now_text();
    const auto res = srv().post("/pages/1/acknowledge", nullptr);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"status":"acknowledged"})");
    EXPECT_EQ(next_dump(*ws), (json{{"event", "ACK"}, {"page_id", 1}, {"timestamp", first_ack}, {"answered_by", ""}}.dump()));
    // The second acknowledgement comes five seconds after the first, so the stored time shows
    // which of the two was kept.
    srv().clock().advance(std::chrono::seconds(5));
    const std::string second_ack = now_text();
    ASSERT_EQ(srv().post("/pages/1/acknowledge", nullptr).status, 200);
    EXPECT_EQ(next_dump(*ws), (json{{"event", "ACK"}, {"page_id", 1}, {"timestamp", second_ack}, {"answered_by", ""}}.dump()));
    // The later time wins: 10:21:15.123456 replaces 10:21:10.123456.
    const json stored = rows("SELECT acknowledged, acknowledged_at FROM pages WHERE id = 1")[0];
    EXPECT_EQ(stored["acknowledged"], 1);
    EXPECT_EQ(stored["acknowledged_at"], second_ack);
    const json acks = rows("SELECT * FROM audit_log WHERE event = 'ACK' ORDER BY id");
    ASSERT_EQ(acks.size(), 2u);
    // Id 3, because the PAGE row took 1 and the first acknowledgement 2. An ACK row names the page
    // but leaves room and note null.
    EXPECT_EQ(acks[1].dump(), (json{{"id", 3}, {"event", "ACK"}, {"room_id", nullptr}, {"room_name", nullptr},
                                    {"page_id", 1}, {"device_id", nullptr}, {"device_ip", "127.0.0.1"},
                                    {"note", nullptr}, {"created_at", second_ack}}.dump()));
}

TEST_F(PagingPages, AcknowledgingAnUnknownPageStillAuditsAndBroadcasts) {
    auto ws = screen();
    // Success does not depend on the page existing: the request is audited and announced, but
    // creates no page row.
    const auto res = srv().post("/pages/777/acknowledge", nullptr);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(next_dump(*ws), (json{{"event", "ACK"}, {"page_id", 777}, {"timestamp", now_text()}, {"answered_by", ""}}.dump()));
    EXPECT_EQ(rows("SELECT page_id FROM audit_log WHERE event = 'ACK'").dump(), R"([{"page_id":777}])");
    EXPECT_TRUE(rows("SELECT id FROM pages").empty());
    EXPECT_EQ(srv().post("/pages/x/acknowledge", nullptr).status, 422);
}

TEST_F(PagingPages, PagingAllRoomsWritesOnePagePerActiveRoomWithOneTimestamp) {
    // With room 8 removed and Lab added as room 10, nine rooms are active but their ids have a
    // gap, so page ids and room ids part ways at the end.
    ASSERT_EQ(srv().del("/rooms/8", admin()).status, 204);
    ASSERT_EQ(srv().post("/rooms", {{"name", "Lab"}}, admin()).status, 201);
    auto ws = screen();
    const std::string at = now_text();
    const auto res = srv().post("/pages/broadcast-all", {{"button_type_id", 4}});
    ASSERT_EQ(res.status, 201) << res.body;
    // In room id order, which is also the order in which the pages are created.
    const char* names[] = {"Op 1", "Op 2", "Op 3", "Op 4", "Op 5", "Op 6", "Front Desk", "Sterilization", "Lab"};
    json pages = json::array();
    // Page ids run from 1 without a gap: Sterilization is page 8 for room 9, and Lab is page 9 for
    // room 10.
    for (int i = 0; i < 9; ++i) pages.push_back(page_event(i + 1, names[i], "Urgent", "#F44336", "fast", at));
    const json expected{{"event", "BROADCAST_ALL"}, {"type", "Urgent"},  {"color", "#F44336"}, {"flash_speed", "fast"},
                        {"sound_file", ""},         {"timestamp", at},   {"pages", pages}};
    EXPECT_EQ(res.body, expected.dump());
    EXPECT_EQ(next_dump(*ws), expected.dump());
    // The nine pages travel inside the one BROADCAST_ALL event.
    expect_no_broadcast(*ws, "no separate PAGE events");
    const json stored = rows("SELECT room_id, created_at FROM pages ORDER BY id");
    ASSERT_EQ(stored.size(), 9u);
    std::vector<std::int64_t> room_ids;
    for (const auto& r : stored) {
        room_ids.push_back(r["room_id"].get<std::int64_t>());
        EXPECT_EQ(r["created_at"], at);
    }
    EXPECT_EQ(room_ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 9, 10}));
    // Unlike a single page, a page for all rooms writes no audit rows.
    EXPECT_TRUE(rows("SELECT id FROM audit_log").empty());
}

TEST_F(PagingPages, PagingAllRoomsWithNoActiveRoomStillBroadcasts) {
    std::vector<std::string> names;
    // Feeds every listed name to the clean-up, which leaves no room active.
    for (const auto& r : srv().get("/rooms").json_body()) names.push_back(r["name"].get<std::string>());
    ASSERT_EQ(srv().post("/admin/rooms/cleanup", {{"names", names}}, admin()).status, 200);
    auto ws = screen();
    const auto res = srv().post("/pages/broadcast-all", {{"button_type_id", 6}});
    ASSERT_EQ(res.status, 201);
    // An empty array, not a missing key or null, so a reader can loop over it without a special
    // case.
    EXPECT_EQ(res.json_body()["pages"], json::array());
    EXPECT_EQ(next_dump(*ws), res.body);
}

TEST_F(PagingPages, PagingAllRoomsWithAnUnknownTypeIsRefused) {
    auto ws = screen();
    const json before = snapshot();
    const auto res = srv().post("/pages/broadcast-all", {{"button_type_id", 42}});
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, R"({"detail":"Button type not found"})");
    // A missing button type id is a malformed body, distinct from the unknown id above.
    EXPECT_EQ(srv().post("/pages/broadcast-all", json::object()).status, 422);
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "refused page for all");
}

TEST_F(PagingPages, AWriteFailingMidwayLeavesNothingBehind) {
    // The audit row of a single page, and the fifth room of a page for all
    // rooms, fail inside the request's transaction.
    exec("CREATE TRIGGER fail_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // Paging all rooms writes no audit row, so the first trigger would not stop it. This one lets
    // the pages for rooms 1 to 4 in before it fails, and those must be rolled back.
    exec("CREATE TRIGGER fail_room_5 BEFORE INSERT ON pages WHEN NEW.room_id = 5 "
         "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    auto ws = screen();
    const json before = snapshot();
    // Page 1 does not exist by the time of the acknowledgement, since the first request was
    // undone. Acknowledging writes its audit row regardless, so it still runs into the trigger.
    for (const auto& [target, body] : {std::pair<const char*, json>{"/pages", {{"room_id", 1}, {"button_type_id", 1}}},
                                       {"/pages/broadcast-all", {{"button_type_id", 1}}},
                                       {"/pages/1/acknowledge", nullptr}}) {
        const auto res = srv().post(target, body);
        EXPECT_EQ(res.status, 500) << target;
        EXPECT_EQ(res.body, R"({"detail":"Internal Server Error"})") << target;
    }
    EXPECT_EQ(snapshot(), before);
    // An event sent before the write had succeeded would arrive ahead of the marker.
    expect_no_broadcast(*ws, "failed writes");
}

TEST_F(PagingPages, ListingIsNewestFirstWithTheLimitPassedThrough) {
    ASSERT_EQ(page(1, 1).status, 201);
    // Pages 1, 2 and 3 get the seconds 30, 31 and 32, so newest first must give 3, 2, 1.
    srv().clock().advance(std::chrono::seconds(1));
    ASSERT_EQ(page(2, 3).status, 201);
    srv().clock().advance(std::chrono::seconds(1));
    ASSERT_EQ(page(3, 5).status, 201);
    ASSERT_EQ(srv().post("/pages/2/acknowledge", nullptr).status, 200);
    // Done after page 3 was raised for this room, to show that the listing does not filter on
    // active rooms.
    ASSERT_EQ(srv().del("/rooms/3", admin()).status, 204);

    const json all = srv().get("/pages").json_body();
    ASSERT_EQ(all.size(), 3u);
    // A listed page shows the room's name and the type's label and colour in place of their ids.
    EXPECT_EQ(all[0].dump(), (json{{"id", 3}, {"room", "Op 3"}, {"type", "Checkout"}, {"color", "#9C27B0"},
                                   {"created_at", "2024-03-05T10:20:32.123456+00:00"}, {"acknowledged", 0},
                                   {"acknowledged_at", nullptr}, {"acknowledged_by", ""}, {"on_the_way_by", nullptr},
                                   {"on_the_way_at", nullptr}, {"escalated_at", nullptr}}.dump()))
        << "pages of removed rooms are listed";
    EXPECT_EQ(all[1]["id"], 2);
    EXPECT_EQ(all[1]["acknowledged"], 1);
    EXPECT_EQ(all[1]["acknowledged_at"], "2024-03-05T10:20:32.123456+00:00");
    EXPECT_EQ(all[2]["id"], 1);

    // Any negative limit tried here returns all three pages, zero returns none, and a limit above
    // the number stored is harmless.
    static const struct {
        const char* query;
        std::size_t count;
    } cases[] = {{"?limit=0", 0}, {"?limit=-1", 3}, {"?limit=-50", 3}, {"?limit=2", 2}, {"?limit=100", 3}};
    for (const auto& c : cases) {
        const auto res = srv().get(std::string("/pages") + c.query);
        ASSERT_EQ(res.status, 200) << c.query;
        EXPECT_EQ(res.json_body().size(), c.count) << c.query;
    }
    EXPECT_EQ(srv().get("/pages?limit=2").json_body()[1]["id"], 2);
    EXPECT_EQ(srv().get("/pages?limit=ten").status, 422);
}

TEST_F(PagingPages, ListingDefaultsToOneHundredRows) {
    // Twelve rounds over nine rooms give 108 pages, just enough to pass the default of 100.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(srv().post("/pages/broadcast-all", {{"button_type_id", 2}}).status, 201);
    EXPECT_EQ(srv().get("/pages").json_body().size(), 100u);
    EXPECT_EQ(srv().get("/pages?limit=-1").json_body().size(), 108u);
    // The clock never moves here, so all pages share one time and only the id can decide the
    // order.
    EXPECT_EQ(srv().get("/pages").json_body()[0]["id"], 108) << "equal times: the later id first";
}

}  // namespace
}  // namespace bw::test
