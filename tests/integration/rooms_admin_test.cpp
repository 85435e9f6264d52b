// Rooms through real HTTP and WebSocket clients: listing, create with the
// limit and reactivation rules, update, delete, access and input checks.
#include "tests/integration/paging_test_support.h"

#include "server/common/text.h"

namespace bw::test {
namespace {

// Covers the life of a room: listing, creation, renaming, removal and return. Removal only clears
// the active flag, so a removed room keeps its id, state and name, and many of the tests turn on
// that: creating its name revives the row, and another room may not be renamed to it. Successful
// writes are checked against both the stored row and the CONFIG_UPDATE event. Refused ones are
// checked with a snapshot before and after and a marker showing that no event went out.
class RoomsAdmin : public PagingTest {
protected:
    // Sends the admin headers; tests of missing or wrong keys build their requests themselves.
    http_result create(const json& body) { return srv().post("/rooms", body, admin()); }
    void deactivate(std::int64_t id) { ASSERT_EQ(srv().del("/rooms/" + std::to_string(id), admin()).status, 204); }
    // Numbers the names from the current active count, so they do not repeat within a call. From
    // the nine factory rooms to 12 it creates Extra 9, Extra 10 and Extra 11.
    void add_rooms_until_active(int wanted) {
        for (int n = static_cast<int>(rows("SELECT id FROM rooms WHERE active = 1").size()); n < wanted; ++n)
            ASSERT_EQ(create({{"name", "Extra " + std::to_string(n)}}).status, 201);
    }
};

TEST_F(RoomsAdmin, ListingHoldsActiveRoomsAsWholeRowsInIdOrder) {
    deactivate(4);
    const auto res = srv().get("/rooms");
    ASSERT_EQ(res.status, 200);
    const json listed = res.json_body();
    ASSERT_EQ(listed.size(), 8u);
    std::vector<std::int64_t> ids;
    for (const auto& r : listed) {
        // Compares names and order, so the listing must return whole rows in column order.
        EXPECT_EQ(keys_of(r), ROOM_COLUMNS);
        ids.push_back(r["id"].get<std::int64_t>());
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 5, 6, 7, 8, 9}));
    // The listed row must match the stored one exactly, with nothing renamed or converted on the
    // way.
    EXPECT_EQ(listed[0].dump(), room(1).dump());
}

TEST_F(RoomsAdmin, CreateTrimsStoresDefaultsAndBroadcastsTheRow) {
    auto ws = screen();
    // Outer blanks, tabs included, are cut from both fields, while the markup inside the
    // description is stored as sent.
    const auto res = create({{"name", "  Lab \t"}, {"description", "  X-ray <b>room</b>  "}});
    ASSERT_EQ(res.status, 201) << res.body;
    const json row = res.json_body();
    EXPECT_EQ(keys_of(row), ROOM_COLUMNS);
    EXPECT_EQ(row["id"], 10);
    EXPECT_EQ(row["name"], "Lab");
    EXPECT_EQ(row["description"], "X-ray <b>room</b>");
    // Colour and status were not sent, so these are the values a new room starts with.
    EXPECT_EQ(row["color"], "#2196F3");
    EXPECT_EQ(row["active"], 1);
    EXPECT_EQ(row["status"], "available");
    EXPECT_EQ(row["status_since"], nullptr);
    EXPECT_EQ(row["sticky_note"], "");
    // The reply is the stored row itself, including the columns filled in by default.
    EXPECT_EQ(row.dump(), room(10).dump());
    const auto event = ws->next_json();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->dump(), (json{{"event", "CONFIG_UPDATE"}, {"type", "room"}, {"data", row}}.dump()));
}

TEST_F(RoomsAdmin, CreateKeepsTextAndColourExactly) {
    // Quotes, a semicolon and SQL text would break a statement assembled from strings; the emoji
    // and the umlaut check that UTF-8 survives storage.
    const std::string name = "Behandlung 🦷 \"Süd\" '; DROP TABLE rooms; --";
    const auto res = create({{"name", name}, {"description", "<script>alert(1)</script>"}, {"color", "not a colour"}});
    ASSERT_EQ(res.status, 201) << res.body;
    const json stored = room(res.json_body()["id"].get<std::int64_t>());
    EXPECT_EQ(stored["name"], name);
    EXPECT_EQ(stored["description"], "<script>alert(1)</script>");
    // The colour is free text to the server; no format is enforced.
    EXPECT_EQ(stored["color"], "not a colour");
}

TEST_F(RoomsAdmin, CreateRefusalsChangeNothingAndBroadcastNothing) {
    // The no-break space and the ideographic space count as blank too. Names are compared after
    // trimming and without regard to case, so "  OP 1  " collides with Op 1.
    static const struct {
        const char* name;
        const char* detail;
    } cases[] = {
        {"", "Room name is required"},
        {"   ", "Room name is required"},
        {"\t\u00a0\u3000", "Room name is required"},
        {"Op 1", "Room name already exists"},
        {"op 1", "Room name already exists"},
        {"  OP 1  ", "Room name already exists"},
    };
    auto ws = screen();
    const json before = snapshot();
    for (const auto& c : cases) {
        const auto res = create({{"name", c.name}});
        EXPECT_EQ(res.status, 400) << "name '" << c.name << "'";
        EXPECT_EQ(res.body, json({{"detail", c.detail}}).dump()) << "name '" << c.name << "'";
    }
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "refused creations");
}

TEST_F(RoomsAdmin, CreatingARemovedNameReactivatesItKeepingIdSpellingAndState) {
    // Gives the room a status, a note and a snooze, so the test can tell a revived row from one
    // reset to defaults.
    ASSERT_EQ(srv().put("/rooms/1/status", {{"status", "doctor_exam"}, {"sticky_note", "crown prep"}}).status, 200);
    ASSERT_EQ(srv().post("/rooms/1/snooze", {{"minutes", 15}}).status, 200);
    // Taken while the room is still active; apart from the fields sent with the new creation, the
    // revived row must equal it.
    const json before = room(1);
    deactivate(1);
    auto ws = screen();
    const auto res = create({{"name", " op 1 "}, {"description", " Surgery "}, {"color", "#000000"}});
    ASSERT_EQ(res.status, 201) << res.body;
    // The name is left alone on purpose: the request says " op 1 " but the row keeps the spelling
    // "Op 1".
    json expected = before;
    expected["description"] = "Surgery";
    expected["color"] = "#000000";
    expected["active"] = 1;
    EXPECT_EQ(res.json_body().dump(), expected.dump());
    EXPECT_EQ(room(1).dump(), expected.dump());
    // Still the nine factory rows, so the old row was reused.
    EXPECT_EQ(rows("SELECT id FROM rooms").size(), 9u) << "no new row";
    const auto event = ws->next_json();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->dump(), (json{{"event", "CONFIG_UPDATE"}, {"type", "room"}, {"data", expected}}.dump()));
}

TEST_F(RoomsAdmin, TheTwelveRoomLimitComesBeforeTheNameTest) {
    add_rooms_until_active(12);
    // Drops to 11 active rooms, and the next creation brings it back to 12. That leaves Op 2
    // inactive while the limit is reached.
    deactivate(2);
    ASSERT_EQ(create({{"name", "Extra 12"}}).status, 201);
    auto ws = screen();
    const json before = snapshot();
    // The names would meet different fates below the limit: a new row, a duplicate error, a
    // reactivation and a blank error. At the limit only the blank name keeps its own message,
    // which fixes the order of the checks: blank, limit, then name.
    for (const char* name : {"Another", "Op 1", "op 2", "   "}) {
        const auto res = create({{"name", name}});
        const bool blank = std::string(name).find_first_not_of(' ') == std::string::npos;
        EXPECT_EQ(res.status, 400) << name;
        EXPECT_EQ(res.json_body()["detail"], blank ? "Room name is required" : "Maximum 12 rooms reached") << name;
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(room(2)["active"], 0) << "a removed room is not reactivated past the limit";
    expect_no_broadcast(*ws, "refused at the limit");
    // Frees one place, and the same "op 2" that was refused above now revives row 2.
    deactivate(3);
    EXPECT_EQ(create({{"name", "op 2"}}).json_body()["id"], 2) << "room for one more: reactivation";
}

TEST_F(RoomsAdmin, UpdateSetsTrimmedFieldsAndBroadcastsTheRow) {
    // Set beforehand to show that an update of the name, description and colour leaves the status
    // alone.
    ASSERT_EQ(srv().put("/rooms/3/status", {{"status", "checkout"}}).status, 200);
    auto ws = screen();
    const auto res = srv().put("/rooms/3", {{"name", " Ortho "}, {"description", " Bay 3 "}, {"color", "#123456"}},
                               admin());
    ASSERT_EQ(res.status, 200) << res.body;
    const json row = res.json_body();
    EXPECT_EQ(row["name"], "Ortho");
    EXPECT_EQ(row["description"], "Bay 3");
    EXPECT_EQ(row["color"], "#123456");
    EXPECT_EQ(row["status"], "checkout");
    EXPECT_EQ(row.dump(), room(3).dump());
    const auto event = ws->next_json();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->dump(), (json{{"event", "CONFIG_UPDATE"}, {"type", "room"}, {"data", row}}.dump()));
    // An update replaces all three fields: a description or colour left out goes back to its
    // default instead of keeping "Bay 3" and "#123456".
    const auto defaults = srv().put("/rooms/3", {{"name", "Ortho"}}, admin());
    EXPECT_EQ(defaults.json_body()["description"], "");
    EXPECT_EQ(defaults.json_body()["color"], "#2196F3");
}

TEST_F(RoomsAdmin, UpdateOfAnInactiveRoomWorksAndCarriesActiveZero) {
    deactivate(5);
    auto ws = screen();
    const auto res = srv().put("/rooms/5", {{"name", "Storage"}}, admin());
    ASSERT_EQ(res.status, 200) << res.body;
    // Updating does not bring a removed room back. The event carries the flag too, so a screen can
    // tell that the room is not to be shown.
    EXPECT_EQ(res.json_body()["active"], 0);
    const auto event = ws->next_event("CONFIG_UPDATE");
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["data"]["active"], 0);
    EXPECT_EQ((*event)["data"]["name"], "Storage");
}

TEST_F(RoomsAdmin, RenamesThatCollideWithAnyOtherRoomAreRefused) {
    // Room 4 stays in the table, so its name is still taken.
    deactivate(4);
    // A collision counts in any letter case, against active and removed rooms alike. Creating a
    // removed name would revive its row, but renaming to it is refused, since two rows would then
    // share the name.
    static const struct {
        const char* target;
        const char* name;
        int status;
        const char* detail;
    } cases[] = {
        {"/rooms/1", "OP 2", 400, "Room name already exists"},     // another active room
        {"/rooms/1", "op 4", 400, "Room name already exists"},     // a removed room
        {"/rooms/1", "Op 4", 400, "Room name already exists"},
        {"/rooms/1", " \t ", 400, "Room name is required"},
        {"/rooms/999", "Nowhere", 404, "Room not found"},
    };
    auto ws = screen();
    const json before = snapshot();
    for (const auto& c : cases) {
        const auto res = srv().put(c.target, {{"name", c.name}}, admin());
        EXPECT_EQ(res.status, c.status) << c.target << " -> '" << c.name << "'";
        EXPECT_EQ(res.body, json({{"detail", c.detail}}).dump()) << c.target << " -> '" << c.name << "'";
    }
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "refused updates");
    // Runs after the silence check because a successful update broadcasts. The name test has to
    // leave out the room itself, or "OP 2" would collide with its own "Op 2".
    const auto own = srv().put("/rooms/2", {{"name", "OP 2"}, {"description", "Operatory 2"}, {"color", "#1565C0"}},
                               admin());
    ASSERT_EQ(own.status, 200) << "a room may change the case of its own name";
    EXPECT_EQ(room(2)["name"], "OP 2");
}

TEST_F(RoomsAdmin, DeleteDeactivatesWithoutExistenceCheckAndBroadcastsEachTime) {
    // Gives the room a stored page and a note, both of which must outlast the removal.
    ASSERT_EQ(srv().post("/pages", {{"room_id", 6}, {"button_type_id", 1}}).status, 201);
    ASSERT_EQ(srv().put("/rooms/6/note?note=keep", nullptr).status, 200);
    auto ws = screen();
    // The same room twice and then an id that never existed: each request gets 204 and its own
    // event, so a repeated delete is harmless to the caller.
    for (const char* target : {"/rooms/6", "/rooms/6", "/rooms/4242"}) {
        const auto res = srv().del(target, admin());
        EXPECT_EQ(res.status, 204) << target;
        EXPECT_EQ(res.body, "") << target;
        const auto event = ws->next_json();
        ASSERT_TRUE(event) << target;
        // "/rooms/" is seven characters long, so the rest is the id: "/rooms/4242" gives 4242.
        const std::int64_t id = std::stoll(std::string(target).substr(7));
        EXPECT_EQ(event->dump(),
                  (json{{"event", "CONFIG_UPDATE"}, {"type", "room_deleted"}, {"room_id", id}}.dump()))
            << target;
    }
    const json stored = room(6);
    EXPECT_EQ(stored["active"], 0);
    EXPECT_EQ(stored["sticky_note"], "keep");
    // The page still points to the room, which is possible because the room's row is kept.
    EXPECT_EQ(rows("SELECT id FROM pages WHERE room_id = 6").size(), 1u);
    EXPECT_TRUE(room(4242).is_null()) << "no row is created for an unknown id";
}

TEST_F(RoomsAdmin, WritesNeedTheAdminKeyAndTypedPathValues) {
    // One well-formed write per method, so that only the key can be the reason for refusal.
    static const struct {
        const char* method;
        const char* target;
        const char* body;
    } cases[] = {
        {"POST", "/rooms", R"({"name":"Lab"})"},
        {"PUT", "/rooms/1", R"({"name":"Lab"})"},
        {"DELETE", "/rooms/1", ""},
    };
    auto ws = screen();
    const json before = snapshot();
    const std::string key = srv().admin_key();
    for (const auto& c : cases) {
        // Tries no header, an empty key and the real key in upper case; the last shows that the
        // key must match in case as well.
        for (const std::map<std::string, std::string>& headers :
             {std::map<std::string, std::string>{}, {{"X-BW-Key", ""}}, {{"X-BW-Key", text::to_upper(key)}}}) {
            const auto res = http_request(srv().port(), c.method, c.target, c.body, headers);
            EXPECT_EQ(res.status, 401) << c.method << " " << c.target;
            EXPECT_EQ(res.body, R"({"detail":"Missing or invalid X-BW-Key header."})") << c.method << " " << c.target;
        }
    }
    // Sent with a valid key, so the path value is what fails: an id must be a whole number, and
    // 1.5 is not cut down to 1.
    for (const char* target : {"/rooms/abc", "/rooms/1.5"}) {
        EXPECT_EQ(srv().put(target, {{"name", "Lab"}}, admin()).status, 422) << target;
        EXPECT_EQ(srv().del(target, admin()).status, 422) << target;
    }
    // A missing name gives 422, whereas an empty one passes the type check and gets 400 from the
    // name rule.
    for (const char* body : {R"({})", R"({"name": 5})", R"([])", R"("Lab")", "{"}) {
        EXPECT_EQ(http_request(srv().port(), "POST", "/rooms", body, admin()).status, 422) << body;
    }
    // One comparison covers all the refused requests above, whether the key, the path or the body
    // was at fault.
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "refused requests");
}

}  // namespace
}  // namespace bw::test
