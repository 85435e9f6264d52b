// Room status, sticky notes and snooze through real HTTP and WebSocket
// clients: stored values, events and their edge values.
#include "tests/integration/paging_test_support.h"

#include "server/common/text.h"

#include <cctype>
#include <optional>

namespace bw::test {
namespace {

// Exercises the status, note and snooze routes of a room and compares up to three views of each
// write: the HTTP reply, the stored row read back through room(), and the event a connected screen
// receives. Small helpers build the requests, and the expected times come from the server's own
// test clock, which moves when a test advances it, so they match to the microsecond. Setup writes
// mostly come before screen() is opened, which keeps their events out of the queue under test.
// Tests of refused requests take a snapshot() first, then require it unchanged and no event sent.
class RoomsState : public PagingTest {
protected:
    http_result set_status(std::int64_t id, const json& body) {
        return srv().put("/rooms/" + std::to_string(id) + "/status", body);
    }
    // The note travels in the query string, not the body, so the caller must encode it first; a
    // raw '&' would end the value early. Plain words such as "later" can be passed as they are.
    http_result set_note(std::int64_t id, const std::string& encoded_note) {
        return srv().put("/rooms/" + std::to_string(id) + "/note?note=" + encoded_note, nullptr);
    }
    http_result snooze(std::int64_t id, const json& body) {
        return srv().post("/rooms/" + std::to_string(id) + "/snooze", body);
    }
    // Reads the test clock at the moment of the call, so it matches a server time only while
    // nobody advances the clock in between. A negative m gives a time in the past.
    std::string in_minutes(long long m) { return format_timestamp(srv().clock().now() + std::chrono::minutes(m)); }
};

// Encodes byte by byte, so a multi-byte character becomes several escapes: "é" (C3 A9) turns into
// %C3%A9. The loop variable must stay unsigned: a negative char would be an invalid argument to
// isalnum and would index before the start of hex.
std::string percent_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
        else out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

TEST_F(RoomsState, EveryStatusValueIsStoredTimedAndBroadcast) {
    // Set before the screen connects, so the first event next_dump reads below is the status
    // change and not this note.
    ASSERT_EQ(set_note(4, "prep").status, 200);
    auto ws = screen();
    for (const char* status :
         {"checkout", "available", "doctor_exam", "patient_seated", "patient_waiting", "ready_for_doctor"}) {
        // Moving the clock in each round gives every status its own time; a status_since left over
        // from the round before would then fail the check.
        srv().clock().advance(std::chrono::seconds(3));
        const auto res = set_status(4, {{"status", status}});
        ASSERT_EQ(res.status, 200) << status;
        const json row = res.json_body();
        EXPECT_EQ(keys_of(row), ROOM_COLUMNS) << status;
        EXPECT_EQ(row["status"], status);
        EXPECT_EQ(row["status_since"], now_text()) << status;
        EXPECT_EQ(row["sticky_note"], "prep") << "no sticky_note keeps the note";
        EXPECT_EQ(row.dump(), room(4).dump());
        EXPECT_EQ(next_dump(*ws), (json{{"event", "ROOM_STATUS"}, {"room_id", 4}, {"status", status},
                                        {"status_since", now_text()}, {"sticky_note", "prep"}}.dump()))
            << status;
    }
}

TEST_F(RoomsState, UnknownStatusValuesAreRefusedExactly) {
    auto ws = screen();
    const json before = snapshot();
    // The near misses show that matching neither folds case nor trims spaces. Each body also
    // carries a note, so the snapshot check covers a refused status whose note was written anyway.
    for (const char* status : {"Available", "AVAILABLE", "", "busy", " available"}) {
        const auto res = set_status(1, {{"status", status}, {"sticky_note", "x"}});
        EXPECT_EQ(res.status, 400) << status;
        EXPECT_EQ(res.json_body()["detail"],
                  "Invalid status. Must be one of: checkout, available, doctor_exam, patient_seated, "
                  "patient_waiting, ready_for_doctor")
            << status;
    }
    // A missing status or a note of the wrong type is a fault in the shape of the body and gives
    // 422, while a well-formed but unknown status string gives 400.
    EXPECT_EQ(set_status(1, {{"sticky_note", "x"}}).status, 422);
    EXPECT_EQ(set_status(1, {{"status", "available"}, {"sticky_note", 3}}).status, 422);
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "refused statuses");
}

TEST_F(RoomsState, TheNoteOfAStatusUpdateIsSetClearedOrKept) {
    // The rows run in order on the same room, and each builds on the one before: the first stores
    // a text, an absent field and a null both keep it, "" clears it, and the next absent field
    // keeps it cleared. Reordering them changes the expected values.
    static const struct {
        std::optional<json> note;  // absent: the field is left out
        const char* stored;
    } cases[] = {
        {json("Pt. arrived"), "Pt. arrived"},
        {std::nullopt, "Pt. arrived"},
        {json(nullptr), "Pt. arrived"},
        {json(""), ""},
        {std::nullopt, ""},
        {json("<img src=x onerror=alert(1)>"), "<img src=x onerror=alert(1)>"},
    };
    auto ws = screen();
    for (const auto& c : cases) {
        json body{{"status", "patient_waiting"}};
        if (c.note) body["sticky_note"] = *c.note;
        const auto res = set_status(2, body);
        ASSERT_EQ(res.status, 200) << body.dump();
        EXPECT_EQ(res.json_body()["sticky_note"], c.stored) << body.dump();
        EXPECT_EQ(room(2)["sticky_note"], c.stored) << body.dump();
        // Each round must take its own event off the queue, or the next round would compare
        // against this one.
        const auto event = ws->next_event("ROOM_STATUS");
        ASSERT_TRUE(event) << body.dump();
        EXPECT_EQ((*event)["sticky_note"], c.stored) << body.dump();
    }
}

TEST_F(RoomsState, RepeatingAStatusRestartsItsTime) {
    const auto first = set_status(3, {{"status", "doctor_exam"}}).json_body()["status_since"];
    // One microsecond is the last digit of the stored text, .123456 to .123457, so even the
    // smallest step shows that an unchanged status still restarts the time.
    srv().clock().advance(std::chrono::microseconds(1));
    const auto second = set_status(3, {{"status", "doctor_exam"}}).json_body()["status_since"];
    EXPECT_EQ(first, "2024-03-05T10:20:30.123456+00:00");
    EXPECT_EQ(second, "2024-03-05T10:20:30.123457+00:00");
}

TEST_F(RoomsState, StatusAndNoteOfAnUnknownRoomAre404WithoutWrites) {
    auto ws = screen();
    const json before = snapshot();
    const auto status = set_status(404, {{"status", "available"}, {"sticky_note", "x"}});
    EXPECT_EQ(status.status, 404);
    EXPECT_EQ(status.body, R"({"detail":"Room not found"})");
    const auto note = set_note(404, "x");
    EXPECT_EQ(note.status, 404);
    EXPECT_EQ(note.body, R"({"detail":"Room not found"})");
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "unknown rooms");
}

TEST_F(RoomsState, AnInactiveRoomTakesStatusAndNote) {
    // Removal deactivates the room but keeps its row, which is why status and note can still be
    // written and room(9) still finds them.
    ASSERT_EQ(srv().del("/rooms/9", admin()).status, 204);
    EXPECT_EQ(set_status(9, {{"status", "checkout"}}).status, 200);
    EXPECT_EQ(set_note(9, "later").status, 200);
    EXPECT_EQ(room(9)["status"], "checkout");
    EXPECT_EQ(room(9)["sticky_note"], "later");
}

TEST_F(RoomsState, NoteUpdateStoresTheTextExactlyAndKeepsTheStatus) {
    ASSERT_EQ(set_status(5, {{"status", "patient_seated"}}).status, 200);
    const json before = room(5);
    auto ws = screen();
    // Holds characters with a meaning in a query string ('+', '&', '='), markup, quotes and
    // multi-byte text; all must come back unchanged, with no HTML escaping.
    const std::string note = "1+1 & <b>x</b> = \"2\"; ü 🦷";
    const auto res = set_note(5, percent_encode(note));
    ASSERT_EQ(res.status, 200) << res.body;
    // Starting from the old row and replacing one field means that any other change, such as a
    // restarted status_since, fails the comparison.
    json expected = before;
    expected["sticky_note"] = note;
    EXPECT_EQ(res.body, expected.dump());
    EXPECT_EQ(next_dump(*ws), (json{{"event", "STICKY_NOTE"}, {"room_id", 5}, {"note", note}}.dump()));
    // An empty value is a valid note that clears the text; leaving the parameter out altogether is
    // refused further down.
    const auto cleared = set_note(5, "");
    EXPECT_EQ(cleared.json_body()["sticky_note"], "");
    EXPECT_EQ(cleared.json_body()["status"], "patient_seated");
    EXPECT_EQ(srv().put("/rooms/5/note", nullptr).status, 422) << "note is required";
}

TEST_F(RoomsState, NotesAreCutAtFiveHundredCodePointsByEitherOperation) {
    // The limit counts code points, not bytes: 600 "é" are 1200 bytes and keep 500 characters, or
    // 1000 bytes. In the last row 499 letters and three emoji make 502 code points, so one emoji
    // stays and the result is 503 bytes; a cut at byte 500 would split it.
    static const struct {
        const char* what;
        std::string note;
        std::string stored;
    } cases[] = {
        {"600 ASCII", std::string(600, 'a'), std::string(500, 'a')},
        {"exactly 500", std::string(500, 'b'), std::string(500, 'b')},
        {"two-byte", [] { std::string s; for (int i = 0; i < 600; ++i) s += "é"; return s; }(),
         [] { std::string s; for (int i = 0; i < 500; ++i) s += "é"; return s; }()},
        {"emoji at the edge", std::string(499, 'c') + "🦷🦷🦷", std::string(499, 'c') + "🦷"},
    };
    auto ws = screen();
    for (const auto& c : cases) {
        const auto by_status = set_status(6, {{"status", "available"}, {"sticky_note", c.note}});
        ASSERT_EQ(by_status.status, 200) << c.what;
        EXPECT_EQ(room(6)["sticky_note"], c.stored) << c.what;
        const auto status_event = ws->next_event("ROOM_STATUS");
        ASSERT_TRUE(status_event) << c.what;
        EXPECT_EQ((*status_event)["sticky_note"], c.stored) << c.what;

        ASSERT_EQ(set_note(7, percent_encode(c.note)).status, 200) << c.what;
        const std::string stored = room(7)["sticky_note"].get<std::string>();
        EXPECT_EQ(stored, c.stored) << c.what;
        EXPECT_EQ(text::code_points(stored), std::min<std::size_t>(500, text::code_points(c.note))) << c.what;
        EXPECT_TRUE(text::is_valid_utf8(stored)) << c.what;
        const auto note_event = ws->next_event("STICKY_NOTE");
        ASSERT_TRUE(note_event) << c.what;
        EXPECT_EQ((*note_event)["note"], c.stored) << c.what;
    }
}

TEST_F(RoomsState, SnoozeStoresNowPlusMinutesAndBroadcasts) {
    // An empty object falls back to 5 minutes. Zero and negative values are accepted too and store
    // the present or a past time, and the largest row is 525600 minutes, one year of 365 days.
    static const struct {
        json body;
        long long minutes;
    } cases[] = {
        {json::object(), 5}, {{{"minutes", 30}}, 30}, {{{"minutes", 0}}, 0}, {{{"minutes", -10}}, -10},
        {{{"minutes", 60 * 24 * 365}}, 60 * 24 * 365},
    };
    auto ws = screen();
    for (const auto& c : cases) {
        const std::string until = in_minutes(c.minutes);
        const auto res = snooze(8, c.body);
        ASSERT_EQ(res.status, 200) << c.body.dump();
        EXPECT_EQ(res.body, (json{{"status", "snoozed"}, {"until", until}}.dump())) << c.body.dump();
        EXPECT_EQ(room(8)["snooze_until"], until) << c.body.dump();
        EXPECT_EQ(next_dump(*ws), (json{{"event", "SNOOZE"}, {"room_id", 8}, {"snooze_until", until}}.dump()))
            << c.body.dump();
    }
    // Each snooze replaces the one before, so the list shows the last case. Room 8 is the eighth
    // entry, hence index 7.
    EXPECT_EQ(srv().get("/rooms").json_body()[7]["snooze_until"], in_minutes(60 * 24 * 365));
}

TEST_F(RoomsState, SnoozeOutsideTheDateRangeIs422AndWritesNothing) {
    // Gives the room a real snooze first, so a refused request that cleared or replaced it has
    // something to damage.
    ASSERT_EQ(snooze(1, {{"minutes", 20}}).status, 200);
    auto ws = screen();
    const json before = snapshot();
    // The two extremes of long long would overflow when converted to a finer unit, so they must be
    // refused before any such arithmetic. The smallest is written as a subtraction because its
    // positive literal does not fit the type. 300 * 525960 is 300 years of 365.25 days, which from
    // 2024 lands in 2324 and is already out of range.
    for (const long long minutes :
         {9223372036854775807LL, -9223372036854775807LL - 1, 6000000000000LL, 300LL * 525960, -400LL * 525960}) {
        const auto res = snooze(1, {{"minutes", minutes}});
        EXPECT_EQ(res.status, 422) << minutes;
        const json detail = res.json_body()["detail"];
        ASSERT_TRUE(detail.is_array()) << res.body;
        EXPECT_EQ(detail[0]["loc"], json::array({"body", "minutes"})) << minutes;
        EXPECT_NE(detail[0]["msg"].get<std::string>().find("minutes"), std::string::npos) << minutes;
    }
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "snooze out of range");
}

TEST_F(RoomsState, SnoozeNeedsAnObjectBody) {
    auto ws = screen();
    const json before = snapshot();
    // Sent as raw text because an empty body is not a JSON value. It is refused although "{}" is
    // accepted, and 1.5 is refused and not rounded.
    for (const char* body : {"", "[]", "5", R"({"minutes":"soon"})", R"({"minutes":1.5})"})
        EXPECT_EQ(http_request(srv().port(), "POST", "/rooms/1/snooze", body).status, 422) << body;
    EXPECT_EQ(snapshot(), before);
    expect_no_broadcast(*ws, "refused snooze bodies");
}

TEST_F(RoomsState, SnoozeAndClearOfAnyIdAnswerAndBroadcast) {
    ASSERT_EQ(snooze(2, json::object()).status, 200);
    auto ws = screen();
    const auto cleared = srv().del("/rooms/2/snooze");
    ASSERT_EQ(cleared.status, 200);
    EXPECT_EQ(cleared.body, R"({"status":"cleared"})");
    EXPECT_EQ(room(2)["snooze_until"], nullptr);
    EXPECT_EQ(next_dump(*ws), R"({"event":"SNOOZE_CLEAR","room_id":2})");

    // Snoozing does not check that the room exists: id 500 has no row, yet it answers and
    // broadcasts like a real one. The last check shows that no row was created for it.
    const auto ghost = snooze(500, json::object());
    EXPECT_EQ(ghost.status, 200);
    EXPECT_EQ(next_dump(*ws), (json{{"event", "SNOOZE"}, {"room_id", 500}, {"snooze_until", in_minutes(5)}}.dump()));
    EXPECT_EQ(srv().del("/rooms/500/snooze").status, 200);
    EXPECT_EQ(next_dump(*ws), R"({"event":"SNOOZE_CLEAR","room_id":500})");
    EXPECT_TRUE(room(500).is_null());
}

TEST_F(RoomsState, StateSurvivesRemovalAndReactivation) {
    ASSERT_EQ(set_status(1, {{"status", "checkout"}, {"sticky_note", "bill"}}).status, 200);
    ASSERT_EQ(snooze(1, {{"minutes", 9}}).status, 200);
    const json before = room(1);
    ASSERT_EQ(srv().del("/rooms/1", admin()).status, 204);
    // Posting the name of a removed room reactivates its old row. The old description and color
    // are sent back so that the whole row can be compared, leaving status, note, times and snooze
    // to prove they survived.
    ASSERT_EQ(srv().post("/rooms", {{"name", "Op 1"}, {"description", before["description"]},
                                    {"color", before["color"]}},
                         admin())
                  .status,
              201);
    EXPECT_EQ(room(1).dump(), before.dump());
}

}  // namespace
}  // namespace bw::test
