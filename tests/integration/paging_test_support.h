#pragma once
// Helpers shared by the paging and room-state suites: a fresh server per test
// on a manual clock, a connected screen, direct reads of the database file.
#include "server/common/clock.h"
#include "server/store/db.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace bw::test {

/// 2024-03-05T10:20:30.123456+00:00, the manual clock's start.
inline time_point paging_clock_start() {
    using namespace std::chrono;
    return sys_days{year{2024} / 3 / 5} + hours(10) + minutes(20) + seconds(30) + microseconds(123456);
}

class PagingTest : public ::testing::Test {
protected:
    PagingTest() : srv_(server_options{.manual_clock = true, .clock_start = paging_clock_start()}) {}

    running_server& srv() { return srv_; }
    std::map<std::string, std::string> admin() { return srv_.admin_headers(); }

    /// A screen on /ws with its INIT snapshot already read.
    std::unique_ptr<ws_client> screen() {
        auto ws = srv_.connect_ws();
        EXPECT_TRUE(ws->next_event("INIT")) << "no INIT snapshot";
        return ws;
    }

    /// Every row that `sql` selects, read straight from the database file.
    json rows(const std::string& sql) {
        auto db = srv_.app().db.get_db();
        SQLite::Statement q(db, sql);
        return store::rows_to_json(q);
    }
    void exec(const std::string& sql) {
        auto db = srv_.app().db.get_db();
        db.exec(sql);
    }
    json room(std::int64_t id) {
        const json found = rows("SELECT * FROM rooms WHERE id = " + std::to_string(id));
        return found.empty() ? json() : found[0];
    }
    json snapshot() {
        return json{{"rooms", rows("SELECT * FROM rooms ORDER BY id")},
                    {"button_types", rows("SELECT * FROM button_types ORDER BY id")},
                    {"pages", rows("SELECT * FROM pages ORDER BY id")},
                    {"audit_log", rows("SELECT * FROM audit_log ORDER BY id")}};
    }

    /// Relays a marker and expects it to be the next event on `ws`: proves
    /// that nothing was broadcast since the last event read.
    void expect_no_broadcast(ws_client& ws, const std::string& context) {
        const json marker{{"event", "TEST_MARKER"}, {"n", ++markers_}};
        ASSERT_EQ(srv_.post("/broadcast", marker, admin()).status, 200) << context;
        const auto next = ws.next_json();
        ASSERT_TRUE(next) << context;
        EXPECT_EQ(next->dump(), marker.dump()) << context;
    }

    std::string now_text() { return format_timestamp(srv_.clock().now()); }

private:
    running_server srv_;
    int markers_ = 0;
};

/// The next event on `ws` as compact JSON text, or "<no event>".
inline std::string next_dump(ws_client& ws) {
    const auto event = ws.next_json();
    return event ? event->dump() : "<no event>";
}

/// The keys of a JSON object in their order.
inline std::vector<std::string> keys_of(const json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

inline const std::vector<std::string> ROOM_COLUMNS{"id",     "name",         "description", "color",       "active",
                                                   "status", "status_since", "sticky_note", "snooze_until"};
inline const std::vector<std::string> BUTTON_TYPE_COLUMNS{"id",         "label",      "color", "icon",
                                                          "flash_speed", "sound_file", "escalate_after_minutes"};

}  // namespace bw::test
