// Button types through real HTTP and WebSocket clients: listing, create,
// update, delete, the in-use refusal and the full-list event.
#include "tests/integration/paging_test_support.h"

namespace bw::test {
namespace {

// Changes button types over REST and checks three things together: the reply, the table as it then
// stands, and the CONFIG_UPDATE event sent to a connected screen. A successful write is followed
// by an event holding the whole list, so the expected event is built from a fresh listing. For
// refused writes a snapshot is taken first and must be unchanged afterwards, with nothing
// broadcast. The tests rely on the six types present at the start, so the first one created gets
// id 7 and stands at index 6.
class PagingButtonTypes : public PagingTest {
protected:
    json listing() { return srv().get("/button-types").json_body(); }
    // Takes the very next message, so a stray broadcast in between fails the check. The expected
    // list is read at the time of the call, so call this before the next write. ASSERT leaves this
    // helper only, not the calling test.
    void expect_full_list_event(ws_client& ws, const std::string& context) {
        const auto event = ws.next_json();
        ASSERT_TRUE(event) << context;
        // The expected value stands in an extra pair of parentheses because the commas inside its
        // braces would otherwise split the macro's arguments.
        EXPECT_EQ(event->dump(),
                  (json{{"event", "CONFIG_UPDATE"}, {"type", "button_types_full"}, {"button_types", listing()}}.dump()))
            << context;
    }
};

TEST_F(PagingButtonTypes, ListingHoldsEveryRowInIdOrder) {
    const auto res = srv().get("/button-types");
    ASSERT_EQ(res.status, 200);
    const json list = res.json_body();
    ASSERT_EQ(list.size(), 6u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(keys_of(list[i]), BUTTON_TYPE_COLUMNS);
        // Ids run from 1 without gaps, so index 0 holds id 1 and index 5 holds id 6. Later tests
        // use this to find a type by its position.
        EXPECT_EQ(list[i]["id"], i + 1);
    }
    // Comparing the raw text fixes the order of the fields too, and shows that a missing
    // escalation time is written as null and not left out.
    EXPECT_EQ(list[0].dump(), R"({"id":1,"label":"Doctor Needed","color":"#FFC107","icon":"medical_services",)"
                              R"("flash_speed":"slow","sound_file":"","escalate_after_minutes":null})");
    EXPECT_EQ(list[3]["escalate_after_minutes"], 2) << "Urgent escalates after 2 minutes";
}

TEST_F(PagingButtonTypes, CreateStoresFieldsExactlyAndBroadcastsTheFullList) {
    auto ws = screen();
    // Outer blanks, markup, a colour name and a relative path must all come back unchanged: the
    // server neither trims nor escapes nor rejects them.
    const auto res = srv().post("/button-types",
                                {{"label", "  X-ray <i>ready</i> "}, {"color", "teal"}, {"icon", "radiology"},
                                 {"flash_speed", "pulse"}, {"sound_file", "../chime.wav"}},
                                admin());
    ASSERT_EQ(res.status, 201) << res.body;
    EXPECT_EQ(res.body, R"({"id":7,"label":"  X-ray <i>ready</i> ","color":"teal","icon":"radiology",)"
                        R"("flash_speed":"pulse","sound_file":"../chime.wav","escalate_after_minutes":null})");
    expect_full_list_event(*ws, "create");
    // Only the label is sent, so the reply shows the default of each other field.
    const auto defaults = srv().post("/button-types", {{"label", ""}}, admin());
    ASSERT_EQ(defaults.status, 201) << "an empty label is not checked";
    EXPECT_EQ(defaults.body, R"({"id":8,"label":"","color":"#FF0000","icon":"","flash_speed":"solid","sound_file":"",)"
                             R"("escalate_after_minutes":null})");
}

TEST_F(PagingButtonTypes, LabelsAreUniqueByExactComparison) {
    auto ws = screen();
    const json before = snapshot();
    // "Urgent" is the label of type 4. After the refusal both the data and the screen's socket
    // must show no trace of the attempt.
    const auto taken = srv().post("/button-types", {{"label", "Urgent"}}, admin());
    EXPECT_EQ(taken.status, 400);
    EXPECT_EQ(taken.body, R"({"detail":"Label already exists"})");
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "duplicate label");
    EXPECT_EQ(srv().post("/button-types", {{"label", "urgent"}}, admin()).status, 201) << "case counts";
}

TEST_F(PagingButtonTypes, UpdateSetsAllFiveFieldsAndBroadcasts) {
    auto ws = screen();
    // Colour and icon are left out and fall back to their defaults instead of keeping the old
    // values. An update therefore replaces these fields; the escalation time is the exception,
    // tested below.
    const auto res = srv().put("/button-types/2", {{"label", "Assistant Please"}, {"flash_speed", "fast"}}, admin());
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, R"({"id":2,"label":"Assistant Please","color":"#FF0000","icon":"","flash_speed":"fast",)"
                        R"("sound_file":"","escalate_after_minutes":null})");
    EXPECT_EQ(listing()[1].dump(), res.body);
    expect_full_list_event(*ws, "update");
    // The same label again for the same id: the check for duplicates must not count the row being
    // updated.
    EXPECT_EQ(srv().put("/button-types/2", {{"label", "Assistant Please"}}, admin()).status, 200)
        << "a button type keeps its own label";
}

TEST_F(PagingButtonTypes, TheEscalationTimeIsValidatedAndKeptWhenAnUpdateLeavesItOut) {
    auto ws = screen();
    // The new type gets id 7, which is why the updates go to /button-types/7 and the events are
    // read at index 6.
    auto res = srv().post("/button-types", {{"label", "Call"}, {"escalate_after_minutes", 15}}, admin());
    ASSERT_EQ(res.status, 201) << res.body;
    EXPECT_EQ(res.json_body()["escalate_after_minutes"], 15);
    expect_full_list_event(*ws, "create");
    // The rows build on each other and must stay in order. Left out keeps the 15 from the create;
    // 120 and 1 are the ends of the allowed range; an explicit null switches escalation off; left
    // out again keeps that null; and 7 switches it back on.
    static const struct {
        bool sent;  // false: left out of the body
        json minutes;
        json stored;
    } updates[] = {
        {false, nullptr, 15}, {true, 120, 120}, {true, 1, 1}, {true, nullptr, nullptr},
        {false, nullptr, nullptr}, {true, 7, 7},
    };
    for (const auto& u : updates) {
        json body{{"label", "Call"}};
        if (u.sent) body["escalate_after_minutes"] = u.minutes;
        res = srv().put("/button-types/7", body, admin());
        ASSERT_EQ(res.status, 200) << body.dump();
        EXPECT_EQ(res.json_body()["escalate_after_minutes"], u.stored) << body.dump();
        // Reading one event per update keeps the socket in step, and leaves nothing over for the
        // check for silence at the end.
        const auto event = ws->next_json();
        ASSERT_TRUE(event) << body.dump();
        EXPECT_EQ((*event)["button_types"][6]["escalate_after_minutes"], u.stored) << "whole rows: " << body.dump();
    }
    // A screen connecting later gets the same full rows in INIT. Type 4 at index 3 still has its 2
    // minutes, so the updates touched only their own row.
    auto late = srv().connect_ws();
    const auto init = late->next_event("INIT");
    ASSERT_TRUE(init);
    EXPECT_EQ(keys_of((*init)["button_types"][6]), BUTTON_TYPE_COLUMNS);
    EXPECT_EQ((*init)["button_types"][6]["escalate_after_minutes"], 7);
    EXPECT_EQ((*init)["button_types"][3]["escalate_after_minutes"], 2);

    const json before = snapshot();
    // 0 and 121 lie just outside the range of 1 to 120; the others are a negative number, text and
    // a fraction. Create and update must refuse all of them.
    for (const json& wrong : {json(0), json(121), json(-5), json("ten"), json(2.5)}) {
        EXPECT_EQ(srv().post("/button-types", {{"label", "New"}, {"escalate_after_minutes", wrong}}, admin()).status,
                  422)
            << wrong.dump();
        EXPECT_EQ(srv().put("/button-types/7", {{"label", "Call"}, {"escalate_after_minutes", wrong}}, admin()).status,
                  422)
            << wrong.dump();
    }
    const auto refused = srv().put("/button-types/7", {{"label", "Call"}, {"escalate_after_minutes", 121}}, admin());
    // The error has to point at the field itself, so a client can show it next to the right input.
    EXPECT_EQ(refused.json_body()["detail"][0]["loc"], json::array({"body", "escalate_after_minutes"}));
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "refused escalation times");
}

TEST_F(PagingButtonTypes, RefusedUpdatesChangeNothing) {
    // One label that belongs to another type, and one id that does not exist. They differ in
    // status: 400 for the clash, 404 for the missing row.
    static const struct {
        const char* target;
        const char* label;
        int status;
        const char* detail;
    } cases[] = {
        {"/button-types/2", "Urgent", 400, "Label already exists"},
        {"/button-types/99", "Nothing", 404, "Button type not found"},
    };
    auto ws = screen();
    const json before = snapshot();
    for (const auto& c : cases) {
        const auto res = srv().put(c.target, {{"label", c.label}}, admin());
        EXPECT_EQ(res.status, c.status) << c.target;
        EXPECT_EQ(res.body, json({{"detail", c.detail}}).dump()) << c.target;
    }
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "refused updates");
}

TEST_F(PagingButtonTypes, DeleteRemovesTheRowAndBroadcastsEvenForUnknownIds) {
    auto ws = screen();
    // The second delete of id 6 and the delete of id 77 find no row, yet they answer 204 and send
    // the list like the first. Only one row goes, so five of the six remain.
    for (const char* target : {"/button-types/6", "/button-types/6", "/button-types/77"}) {
        const auto res = srv().del(target, admin());
        EXPECT_EQ(res.status, 204) << target;
        EXPECT_EQ(res.body, "") << target;
        expect_full_list_event(*ws, target);
    }
    EXPECT_EQ(listing().size(), 5u);
}

TEST_F(PagingButtonTypes, DeleteOfATypeInUseIsRefusedWithConflict) {
    ASSERT_EQ(srv().post("/pages", {{"room_id", 1}, {"button_type_id", 4}}).status, 201);
    // The page is acknowledged before the delete, to show that a finished page still holds on to
    // its type. It is the first page of this server, hence id 1.
    ASSERT_EQ(srv().post("/pages/1/acknowledge", nullptr).status, 200);
    // Connected after the page was raised and answered, so those events are not on this socket
    // when it is checked for silence.
    auto ws = screen();
    const json before = snapshot();
    const auto res = srv().del("/button-types/4", admin());
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(res.body, R"({"detail":"Button type is in use by existing pages"})");
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "delete in use");
    EXPECT_EQ(srv().del("/button-types/3", admin()).status, 204) << "an unused type still goes";
}

TEST_F(PagingButtonTypes, WritesNeedTheAdminKeyAndTypedValues) {
    auto ws = screen();
    const json before = snapshot();
    // The first three requests are well formed but carry no admin key, which gives 401. The next
    // three carry the key and fail with 422 on their values: an id that is not a number, a colour
    // that is not text, and a missing label.
    EXPECT_EQ(srv().post("/button-types", {{"label", "X"}}).status, 401);
    EXPECT_EQ(srv().put("/button-types/1", {{"label", "X"}}).status, 401);
    EXPECT_EQ(srv().del("/button-types/1").status, 401);
    EXPECT_EQ(srv().put("/button-types/one", {{"label", "X"}}, admin()).status, 422);
    EXPECT_EQ(srv().post("/button-types", {{"label", "X"}, {"color", 255}}, admin()).status, 422);
    EXPECT_EQ(srv().post("/button-types", json::object(), admin()).status, 422);
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "refused writes");
}

}  // namespace
}  // namespace bw::test
