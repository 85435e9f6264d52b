// Escalation of unanswered pages through a real server on a manual clock: a
// page of a type with an escalation time escalates once when it comes due,
// never before, never when someone is on the way or it was acknowledged, and
// also when it came due while the server was down.
#include "server/api/escalation_watch.h"
#include "tests/integration/paging_test_support.h"

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Raises pages on a server whose clock the tests move by hand, and checks which of them escalate,
// when, and how often. Two ways lead to an escalation check: the one the server runs itself, whose
// ESCALATED event the tests wait for, and a direct call of escalate_due_pages, whose result of 0
// shows that nothing is due. After moving the clock a test reads now_text() and expects exactly
// that time in the event, the page row and the audit row. The server is also stopped and started
// again, with the clock moved in between.
constexpr std::int64_t URGENT = 4;         // escalates after 2 minutes
constexpr std::int64_t DOCTOR_NEEDED = 1;  // never escalates

// The check interval is short so that a test gets its event soon after it has moved the clock.
server_options escalating_server() {
    return server_options{.manual_clock = true, .clock_start = paging_clock_start(), .escalation_check = 20ms};
}

// The server is built with these options in the constructor. GoogleTest makes a new fixture object
// for each test, so page ids start again at 1, which the expected log lines rely on.
class PagingEscalation : public ::testing::Test {
protected:
    PagingEscalation() : srv_(escalating_server()) {}

    std::int64_t raise(std::int64_t room_id, std::int64_t button_type_id) {
        const auto res = srv_.post("/pages", {{"room_id", room_id}, {"button_type_id", button_type_id}});
        EXPECT_EQ(res.status, 201) << res.body;
        return res.json_body()["page_id"].get<std::int64_t>();
    }
    // Reads INIT before returning, so what the test reads next from the socket was sent after the
    // snapshot.
    std::unique_ptr<ws_client> screen() {
        auto ws = srv_.connect_ws();
        EXPECT_TRUE(ws->next_event("INIT"));
        return ws;
    }
    json rows(const std::string& sql) {
        auto db = srv_.app().db.get_db();
        SQLite::Statement q(db, sql);
        return store::rows_to_json(q);
    }
    std::string now_text() { return format_timestamp(srv_.clock().now()); }
    // The type is fixed to "Urgent", so pages of other types need their own comparison. The tests
    // compare dumped text, which makes the order of the keys matter.
    json escalated_event(std::int64_t page_id, const char* room, const std::string& at) {
        return json{{"event", "ESCALATED"}, {"page_id", page_id}, {"room", room}, {"type", "Urgent"}, {"timestamp", at}};
    }

    running_server srv_;
};

TEST_F(PagingEscalation, AnUnansweredPageEscalatesOnceAtItsTimeAndAnsweredOnesNever) {
    auto ws = screen();
    const std::int64_t first = raise(1, URGENT);
    const std::int64_t on_the_way = raise(3, URGENT);
    const std::int64_t acknowledged = raise(4, URGENT);
    const std::int64_t never = raise(5, DOCTOR_NEEDED);
    ASSERT_EQ(srv_.post("/pages/" + std::to_string(on_the_way) + "/on-my-way", nullptr).status, 200);
    ASSERT_EQ(srv_.post("/pages/" + std::to_string(acknowledged) + "/acknowledge", nullptr).status, 200);
    // The four pages above are raised at 0 s and the next one at 60 s, so that two Urgent pages
    // come due at different times, 120 s and 180 s.
    srv_.clock().advance(60s);
    const std::int64_t later = raise(2, URGENT);

    srv_.clock().advance(59s);  // the first page is 1 s short of its 2 minutes
    EXPECT_EQ(api::escalate_due_pages(srv_.app().paging), 0) << "not before its time";
    // Now at 121 s: the first page is past its 2 minutes, while the later one is 61 s old.
    srv_.clock().advance(2s);
    // Read before waiting for the event. The clock stands still meanwhile, so the server's own
    // check stamps this same time.
    const std::string first_due = now_text();
    // The socket still holds the events from raising and answering the pages, so the wait is for
    // an event by name.
    const auto escalated = ws->next_event("ESCALATED");
    ASSERT_TRUE(escalated);
    EXPECT_EQ(escalated->dump(), escalated_event(first, "Op 1", first_due).dump());

    // Every due page escalates in the same check: the next one is the later
    // page, so the answered pages and the first one again never came.
    srv_.clock().advance(60s);
    const std::string later_due = now_text();
    const auto next = ws->next_event("ESCALATED");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->dump(), escalated_event(later, "Op 2", later_due).dump());
    // Both due pages have already escalated and are not counted again, although they are still
    // unanswered.
    EXPECT_EQ(api::escalate_due_pages(srv_.app().paging), 0);

    // An empty escalated_at marks a page that has not escalated. It stays empty for the answered
    // pages and for the type without an escalation time, however old the page is.
    EXPECT_EQ(rows("SELECT id, escalated_at FROM pages ORDER BY id").dump(),
              json::array({{{"id", first}, {"escalated_at", first_due}},
                           {{"id", on_the_way}, {"escalated_at", nullptr}},
                           {{"id", acknowledged}, {"escalated_at", nullptr}},
                           {{"id", never}, {"escalated_at", nullptr}},
                           {{"id", later}, {"escalated_at", later_due}}})
                  .dump());
    EXPECT_EQ(rows("SELECT event, room_id, room_name, page_id, note, created_at FROM audit_log "
                   "WHERE event = 'ESCALATED' ORDER BY id")
                  .dump(),
              json::array({{{"event", "ESCALATED"}, {"room_id", 1}, {"room_name", "Op 1"}, {"page_id", first},
                            {"note", "Urgent"}, {"created_at", first_due}},
                           {{"event", "ESCALATED"}, {"room_id", 2}, {"room_name", "Op 2"}, {"page_id", later},
                            {"note", "Urgent"}, {"created_at", later_due}}})
                  .dump());
    EXPECT_TRUE(srv_.log_contains("INFO:pages:Page 1 escalated: 'Urgent' in 'Op 1' unanswered after 2 min"));

    auto late = srv_.connect_ws();
    const auto init = late->next_event("INIT");
    ASSERT_TRUE(init);
    // The acknowledged page is missing because it is no longer open. The one with someone on the
    // way is still listed, not escalated.
    std::vector<std::pair<std::int64_t, bool>> open;
    for (const auto& p : (*init)["active_pages"]) open.emplace_back(p["page_id"], p["escalated"]);
    EXPECT_EQ(open, (std::vector<std::pair<std::int64_t, bool>>{
                        {first, true}, {on_the_way, false}, {never, false}, {later, true}}));
}

TEST_F(PagingEscalation, TheTypesEscalationTimeDecidesAndOffNeverEscalates) {
    auto ws = screen();
    const auto admin = srv_.admin_headers();
    auto res = srv_.post("/button-types", {{"label", "Slow Call"}, {"escalate_after_minutes", 10}}, admin);
    ASSERT_EQ(res.status, 201) << res.body;
    const std::int64_t slow_type = res.json_body()["id"];
    // The null is sent explicitly, since an update that leaves the field out keeps the old time.
    ASSERT_EQ(srv_.put("/button-types/" + std::to_string(URGENT),
                       {{"label", "Urgent"}, {"color", "#F44336"}, {"escalate_after_minutes", nullptr}}, admin)
                  .status,
              200);
    const std::int64_t urgent = raise(1, URGENT);
    const std::int64_t slow = raise(2, slow_type);
    srv_.clock().advance(9min);
    EXPECT_EQ(api::escalate_due_pages(srv_.app().paging), 0) << "Urgent is off; the slow call has a minute to go";
    // The slow call is now exactly 10 minutes old, so a page is due on reaching its time and not
    // only after it.
    srv_.clock().advance(1min);
    const auto escalated = ws->next_event("ESCALATED");
    ASSERT_TRUE(escalated);
    EXPECT_EQ((*escalated)["page_id"], slow);
    EXPECT_EQ((*escalated)["type"], "Slow Call");
    // At 10 minutes this page is well past the type's former 2 minutes, so the setting that was
    // switched off is what holds it back.
    EXPECT_EQ(rows("SELECT escalated_at FROM pages WHERE id = " + std::to_string(urgent))[0]["escalated_at"], nullptr);
    EXPECT_TRUE(srv_.log_contains("Page 2 escalated: 'Slow Call' in 'Op 2' unanswered after 10 min"));
}

TEST_F(PagingEscalation, APageThatCameDueWhileTheServerWasDownEscalatesRightAfterTheStart) {
    const std::int64_t page_id = raise(7, URGENT);
    // The clock moves while the server is stopped, so no check can run when the page passes its 2
    // minutes. Only a check after the start can find it.
    srv_.stop();
    srv_.clock().advance(30min);
    srv_.start();
    // The check at start may run before or after this screen's snapshot.
    auto ws = srv_.connect_ws();
    const auto init = ws->next_event("INIT");
    ASSERT_TRUE(init);
    ASSERT_EQ((*init)["active_pages"].size(), 1u);
    // If the check ran first, the snapshot already shows the page as escalated and the test needs
    // no event. Otherwise the event has to follow on this socket.
    if (!(*init)["active_pages"][0]["escalated"].get<bool>()) {
        const auto escalated = ws->next_event("ESCALATED");
        ASSERT_TRUE(escalated);
        EXPECT_EQ((*escalated)["page_id"], page_id);
        EXPECT_EQ((*escalated)["room"], "Front Desk");
    }
    EXPECT_EQ(rows("SELECT count(*) AS n FROM audit_log WHERE event = 'ESCALATED'")[0]["n"], 1);

    // A second restart with the page still unanswered and another 30 minutes older: the escalation
    // is remembered across the restart, so neither the audit log nor the server log gains a second
    // entry.
    srv_.stop();
    srv_.clock().advance(30min);
    srv_.start();
    auto again = srv_.connect_ws();
    ASSERT_TRUE(again->next_event("INIT"));
    EXPECT_EQ(api::escalate_due_pages(srv_.app().paging), 0);
    EXPECT_EQ(rows("SELECT count(*) AS n FROM audit_log WHERE event = 'ESCALATED'")[0]["n"], 1)
        << "escalated once, whatever the restarts";
    EXPECT_EQ(srv_.log_count("escalated: 'Urgent' in 'Front Desk'"), 1u);
}

}  // namespace
}  // namespace bw::test
