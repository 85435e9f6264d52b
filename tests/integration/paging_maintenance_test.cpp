// Maintenance through real HTTP and WebSocket clients: clean-up by name,
// factory reset and the administrator's relay.
#include "tests/integration/paging_test_support.h"

#include "server/store/schema.h"

namespace bw::test {
namespace {

// Drives the administrator's maintenance endpoints on a fresh server and checks each outcome from
// several sides: the response, the rows read straight from the database, and what a connected
// screen receives. The fixture's helpers send requests with the admin headers, so a test that
// wants a refusal for a missing key calls the server directly. Where silence is expected, the
// screen connects after the setup writes, and a relayed marker at the end must be the next event
// it reads. Literal ids such as room 10 or page 1 rely on the factory rows being the only ones
// present at the start.
class PagingMaintenance : public PagingTest {
protected:
    http_result cleanup(const json& body) { return srv().post("/admin/rooms/cleanup", body, admin()); }
    // The query is appended as it stands, so a caller supplies the leading question mark; the
    // default sends no parameter.
    http_result reset(const std::string& query = "") {
        return srv().post("/admin/reset-defaults" + query, nullptr, admin());
    }
    json stored_pages() { return srv().get("/admin/stored-pages", admin()).json_body(); }
    // Leaves one acknowledged page and one open page, so tests can show that both kinds count as
    // stored. The literal page id 1 holds only if no page was raised earlier in the test.
    // ASSERT_EQ returns from the function it stands in, which is why this helper returns void.
    void raise_and_acknowledge_a_page() {
        ASSERT_EQ(srv().post("/pages", {{"room_id", 2}, {"button_type_id", 5}}).status, 201);
        ASSERT_EQ(srv().post("/pages/1/acknowledge", nullptr).status, 200);
        ASSERT_EQ(srv().post("/pages", {{"room_id", 3}, {"button_type_id", 1}}).status, 201);
    }
};

TEST_F(PagingMaintenance, CleanupDeactivatesActiveRoomsByNameInAnyCase) {
    // Room 3 is inactive before the first clean-up, so a later case can name it and show that it
    // is not counted again.
    ASSERT_EQ(srv().del("/rooms/3", admin()).status, 204);
    // The cases run in order on one database and build on each other. In the last one "op 1"
    // matches a room the third case already switched off, so three names give a count of 2, for
    // rooms 7 and 8.
    static const struct {
        json names;
        // Counts rooms that changed, not names that matched: "op 1" and "OP 1" together give 1.
        int deactivated;
        // The whole inactive set after the case, including rooms from earlier cases.
        std::vector<std::int64_t> now_inactive;
    } cases[] = {
        {json::array(), 0, {3}},
        {json::array({"", "   ", "\t"}), 0, {3}},
        {json::array({"op 1", "OP 1"}), 1, {1, 3}},
        {json::array({" op 2 ", "Op 3", "nowhere"}), 1, {1, 2, 3}},  // Op 3 was already inactive
        {json::array({"front desk", "CONSULT 1", "op 1"}), 2, {1, 2, 3, 7, 8}},
    };
    auto ws = screen();
    for (const auto& c : cases) {
        const auto res = cleanup({{"names", c.names}});
        ASSERT_EQ(res.status, 200) << c.names.dump();
        EXPECT_EQ(res.body, json({{"ok", true}, {"deactivated", c.deactivated}}).dump()) << c.names.dump();
        std::vector<std::int64_t> inactive;
        // Read from the table because GET /rooms lists active rooms only.
        for (const auto& r : rows("SELECT id FROM rooms WHERE active = 0 ORDER BY id"))
            inactive.push_back(r["id"].get<std::int64_t>());
        EXPECT_EQ(inactive, c.now_inactive) << c.names.dump();
    }
    expect_no_broadcast(*ws, "clean-up sends no event");
}

TEST_F(PagingMaintenance, CleanupBodyDefaultsAndTypes) {
    // A body without names behaves like an empty list instead of being refused.
    EXPECT_EQ(cleanup(json::object()).body, R"({"ok":true,"deactivated":0})");
    // A bare string is not taken as a list of one name, and the next request shows that list
    // elements must be strings.
    EXPECT_EQ(cleanup({{"names", "Op 1"}}).status, 422);
    EXPECT_EQ(cleanup({{"names", json::array({1})}}).status, 422);
    EXPECT_EQ(srv().post("/admin/rooms/cleanup", {{"names", json::array({"Op 1"})}}).status, 401);
    // Op 1 was named both in the badly typed request and in the one without a key, so its being
    // active shows that neither took effect.
    EXPECT_EQ(room(1)["active"], 1);
}

TEST_F(PagingMaintenance, ResetRestoresTheFactorySetKeepingWhatItShould) {
    // Changes description and colour but keeps the name, to separate what a reset restores (the
    // colour) from what it leaves alone (the description).
    ASSERT_EQ(srv().put("/rooms/1", {{"name", "Op 1"}, {"description", "Implants"}, {"color", "#000000"}}, admin())
                  .status,
              200);
    ASSERT_EQ(srv().put("/rooms/1/status", {{"status", "patient_seated"}, {"sticky_note", "Mr. B"}}).status, 200);
    // After this rename no row is called Op 2, so the reset finds that factory name missing and
    // has to insert it.
    ASSERT_EQ(srv().put("/rooms/2", {{"name", "Surgery"}}, admin()).status, 200);
    ASSERT_EQ(srv().del("/rooms/3", admin()).status, 204);
    // Lab takes id 10, which is why the re-created Op 2 is expected at 11.
    ASSERT_EQ(srv().post("/rooms", {{"name", "Lab"}}, admin()).status, 201);
    // Coffee takes id 7 after the six factory types, which fixes the ids expected after the reset.
    ASSERT_EQ(srv().post("/button-types", {{"label", "Coffee"}}, admin()).status, 201);
    ASSERT_EQ(srv().put("/button-types/1", {{"label", "Doctor Needed"}, {"color", "#111111"}}, admin()).status, 200);
    auto ws = screen();

    const auto res = reset();
    ASSERT_EQ(res.status, 204) << res.body;
    EXPECT_EQ(res.body, "");

    const json active = srv().get("/rooms").json_body();
    // Eight factory rooms keep their rows and Op 2 gets a new one, while Surgery and Lab are
    // retired: 9 in all.
    ASSERT_EQ(active.size(), 9u);
    // Looked up by name because the listing is in id order, where the new Op 2 with id 11 comes
    // last.
    std::map<std::string, json> by_name;
    for (const auto& r : active) by_name[r["name"].get<std::string>()] = r;
    for (const auto& f : store::FACTORY_ROOMS) {
        ASSERT_TRUE(by_name.count(f.name)) << f.name;
        EXPECT_EQ(by_name[f.name]["color"], f.color) << f.name;
    }
    const json op1 = by_name["Op 1"];
    EXPECT_EQ(op1["id"], 1);
    EXPECT_EQ(op1["description"], "Implants") << "a changed description stays";
    EXPECT_EQ(op1["status"], "patient_seated");
    EXPECT_EQ(op1["sticky_note"], "Mr. B");
    EXPECT_EQ(by_name["Op 3"]["id"], 3) << "a removed factory room comes back with its id";
    EXPECT_EQ(by_name["Op 2"]["id"], 11) << "a renamed factory room is missing: a new row";
    EXPECT_EQ(by_name["Op 2"]["description"], "Operatory 2");
    EXPECT_EQ(room(2)["name"], "Surgery");
    EXPECT_EQ(room(2)["active"], 0);
    EXPECT_EQ(room(10)["name"], "Lab");
    EXPECT_EQ(room(10)["active"], 0);

    const json types = srv().get("/button-types").json_body();
    // Must stop the test on a mismatch, since the loop uses the same index into the factory table.
    ASSERT_EQ(types.size(), 6u);
    for (std::size_t i = 0; i < types.size(); ++i) {
        const auto& f = store::FACTORY_BUTTON_TYPES[i];
        // Button types are replaced, not updated in place: ids 1 to 7 were used, so the new set
        // runs from 8 to 13. Comparing the text also fixes the order of the keys.
        EXPECT_EQ(types[i].dump(), (json{{"id", 8 + i}, {"label", f.label}, {"color", f.color}, {"icon", f.icon},
                                         {"flash_speed", f.flash_speed}, {"sound_file", ""},
                                         {"escalate_after_minutes", f.escalate_after_minutes
                                                                        ? json(*f.escalate_after_minutes)
                                                                        : json(nullptr)}}
                                       .dump()));
        // Urgent is the one factory type with an escalation time; the others must carry null.
        EXPECT_EQ(types[i]["escalate_after_minutes"].is_null(), std::string(f.label) != "Urgent") << f.label;
    }
    expect_no_broadcast(*ws, "reset sends no event");
    // Nine rooms are active, below the limit of twelve, so the lower-case name finds the retired
    // Lab and reactivates row 10.
    const auto back = srv().post("/rooms", {{"name", "lab"}}, admin());
    EXPECT_EQ(back.status, 201) << "an added room comes back by creating its name";
    EXPECT_EQ(back.json_body()["id"], 10);
}

TEST_F(PagingMaintenance, ResetWhilePagesAreStoredChangesNothing) {
    // Gives the reset something to retire, so a reset that went ahead by mistake would show in the
    // snapshot.
    ASSERT_EQ(srv().post("/rooms", {{"name", "Lab"}}, admin()).status, 201);
    raise_and_acknowledge_a_page();
    auto ws = screen();
    const json before = snapshot();
    // Leaving the parameter out and both spellings of false count as no consent.
    for (const char* query : {"", "?delete_pages=false", "?delete_pages=0"}) {
        const auto res = reset(query);
        EXPECT_EQ(res.status, 409) << query;
        EXPECT_EQ(res.body, R"({"detail":"Cannot reset while pages are stored"})") << query;
        EXPECT_EQ(snapshot(), before) << query;
    }
    expect_no_broadcast(*ws, "refused reset");
    EXPECT_EQ(srv().post("/admin/reset-defaults", nullptr).status, 401);
    // Consent to delete pages does not stand in for the admin key.
    EXPECT_EQ(srv().post("/admin/reset-defaults?delete_pages=true", nullptr).status, 401);
    EXPECT_EQ(reset("?delete_pages=perhaps").status, 422);
    EXPECT_EQ(snapshot(), before) << "refused and unkeyed requests change nothing";
}

TEST_F(PagingMaintenance, ResetThatMayDeletePagesSucceedsWithPagesStored) {
    ASSERT_EQ(srv().post("/rooms", {{"name", "Lab"}}, admin()).status, 201);
    raise_and_acknowledge_a_page();
    // Taken after the pages are raised, so it covers two PAGE rows and one ACK row that must
    // outlive the pages they refer to.
    const std::size_t audit_rows = rows("SELECT id FROM audit_log").size();
    // The acknowledged page counts as well as the open one.
    EXPECT_EQ(stored_pages(), json({{"stored_pages", 2}}));
    auto ws = screen();

    const auto res = reset("?delete_pages=true");
    ASSERT_EQ(res.status, 204) << res.body;
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(stored_pages(), json({{"stored_pages", 0}}));
    EXPECT_TRUE(rows("SELECT id FROM pages").empty());
    EXPECT_EQ(rows("SELECT id FROM audit_log").size(), audit_rows) << "the audit trail stays";
    EXPECT_EQ(srv().get("/rooms").json_body().size(), 9u);
    EXPECT_EQ(room(10)["active"], 0) << "the added room is retired as in any reset";
    EXPECT_EQ(srv().get("/button-types").json_body().size(), 6u);
    expect_no_broadcast(*ws, "reset sends no event");
    EXPECT_EQ(reset().status, 204) << "with nothing stored the plain reset works again";
}

TEST_F(PagingMaintenance, TheConsentToDeletePagesIsDocumented) {
    const json doc = srv().get("/openapi.json").json_body();
    // Inside this test the name hides the fixture's reset() helper.
    const json& reset = doc["paths"]["/admin/reset-defaults"]["post"];
    EXPECT_EQ(reset["parameters"].dump(),
              R"([{"name":"delete_pages","in":"query","required":false,"schema":{"type":"boolean","default":false}}])");
    EXPECT_NE(reset["summary"].get<std::string>().find("delete_pages=true"), std::string::npos);
    EXPECT_TRUE(doc["paths"]["/admin/stored-pages"].contains("get"));
}

TEST_F(PagingMaintenance, StoredPagesNeedsTheKey) {
    const auto res = srv().get("/admin/stored-pages");
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(res.body, R"({"detail":"Missing or invalid X-BW-Key header."})");
    EXPECT_EQ(stored_pages(), json({{"stored_pages", 0}}));
}

TEST_F(PagingMaintenance, AResetFailingMidwayChangesNothing) {
    // The rename and the added room give the reset room changes to make, so the snapshot can
    // reveal any that were not rolled back.
    ASSERT_EQ(srv().put("/rooms/2", {{"name", "Surgery"}}, admin()).status, 200);
    ASSERT_EQ(srv().post("/rooms", {{"name", "Lab"}}, admin()).status, 201);
    // Fails only on the Urgent row, so the reset breaks partway through its work. RAISE(ABORT)
    // undoes just the failing statement; earlier changes disappear only if the whole reset shares
    // one transaction.
    exec("CREATE TRIGGER fail_factory BEFORE INSERT ON button_types WHEN NEW.label = 'Urgent' "
         "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    const json before = snapshot();
    const auto res = reset();
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(snapshot(), before) << "rooms stay active, button types stay";
}

TEST_F(PagingMaintenance, RelaySendsTheObjectUnchangedToEveryScreen) {
    auto first = screen();
    auto second = screen();
    // Key order, nesting, a null and a non-ASCII letter would each expose a relay that rebuilds
    // the object: sorting the keys, for example, would put "a" before "z".
    const std::string body =
        R"({"reason":"Admin deactivated all devices","event":"FORCE_DISCONNECT","n":[1,{"z":null,"a":"ü"}]})";
    // Sent as raw text, so the bytes that arrive can be compared with the bytes that left.
    const auto res = http_request(srv().port(), "POST", "/broadcast", body, admin());
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, R"({"status":"sent","recipients":2})");
    for (auto* ws : {first.get(), second.get()}) {
        const auto got = ws->next_text();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, body);
    }
    // An object without an event key is still relayed; being an object is enough.
    const auto empty = http_request(srv().port(), "POST", "/broadcast", "{}", admin());
    EXPECT_EQ(empty.body, R"({"status":"sent","recipients":2})");
    EXPECT_EQ(first->next_text(), "{}");
}

TEST_F(PagingMaintenance, RelayRefusesWhatIsNotAnObject) {
    auto ws = screen();
    // Covers valid JSON of other kinds, an empty body and a truncated object, all with a valid key
    // so that the body is the reason for refusal.
    for (const char* body : {"[]", R"(["event"])", "3", R"("FORCE_DISCONNECT")", "null", "", "{"}) {
        const auto res = http_request(srv().port(), "POST", "/broadcast", body, admin());
        EXPECT_EQ(res.status, 422) << body;
    }
    const auto unkeyed = srv().post("/broadcast", {{"event", "FORCE_DISCONNECT"}});
    EXPECT_EQ(unkeyed.status, 401);
    EXPECT_EQ(unkeyed.body, R"({"detail":"Missing or invalid X-BW-Key header."})");
    expect_no_broadcast(*ws, "refused relays");
}

TEST_F(PagingMaintenance, RelayWithNoScreensCountsNone) {
    // No screen was opened in this test, and the reply still says sent, with a count of zero.
    EXPECT_EQ(srv().post("/broadcast", {{"event", "X"}}, admin()).body, R"({"status":"sent","recipients":0})");
}

}  // namespace
}  // namespace bw::test
