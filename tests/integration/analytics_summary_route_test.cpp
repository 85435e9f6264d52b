// GET /analytics/summary through real HTTP, on the server's injected clock.
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

namespace bw::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A Tuesday, so pages one and two hours old fall in the same week however a week is counted.
const time_point NOW = sys_days(year(2024) / 6 / 11) + 11h + 20min;

class AnalyticsRoute : public ::testing::Test {
protected:
    AnalyticsRoute() : server_(server_options{.manual_clock = true, .clock_start = NOW}) {}

    // Writes to the table directly, since the tests need creation times in the past. Without
    // `acked_after` the page stays unacknowledged and its acknowledged_at is NULL.
    void add_page(time_point created, std::int64_t room, std::optional<seconds> acked_after) {
        auto db = server_.app().db.get_db();
        SQLite::Statement ins(db, "INSERT INTO pages (room_id, button_type_id, created_at, acknowledged, "
                                  "acknowledged_at) VALUES (?, 4, ?, ?, ?)");
        ins.bind(1, room);
        ins.bind(2, format_timestamp(created));
        ins.bind(3, acked_after ? 1 : 0);
        if (acked_after) ins.bind(4, format_timestamp(created + *acked_after));
        else ins.bind(4);
        ins.exec();
    }

    running_server server_;
};

// The sections cover different spans: the 40-day-old page is missing from pages_per_room, where Op
// 1 has 1, yet it supplies Op 1's average of 10 seconds and is one of the 4 in by_type. Op 2
// averages (150 + 130) / 2 = 140 seconds, which the insight gives as 2m.
TEST_F(AnalyticsRoute, SummaryIsOpenAndCountsAgainstTheServersClock) {
    add_page(NOW - 1h, 2, 150s);
    add_page(NOW - 2h, 2, 130s);
    add_page(NOW - days(10), 1, std::nullopt);
    add_page(NOW - days(40), 1, 10s);

    const auto res = server_.get("/analytics/summary");
    ASSERT_EQ(res.status, 200) << res.body;
    const json s = res.json_body();
    EXPECT_EQ(s["this_week"], 2);
    EXPECT_EQ(s["pages_per_room"], json::parse(R"([{"name":"Op 2","color":"#1565C0","count":2},
                                                   {"name":"Op 1","color":"#1565C0","count":1}])"));
    EXPECT_EQ(s["avg_response_seconds"], json::parse(R"([{"name":"Op 2","avg_seconds":140.0,"total":2},
                                                         {"name":"Op 1","avg_seconds":10.0,"total":1}])"));
    EXPECT_EQ(s["by_type"], json::parse(R"([{"label":"Urgent","color":"#F44336","count":4}])"));
    // Op 2 alone is a bottleneck; Op 1 with its 10 seconds is not.
    EXPECT_EQ(s["bottlenecks"], json::array({s["avg_response_seconds"][0]}));
    ASSERT_FALSE(s["insights"].empty());
    EXPECT_EQ(s["insights"].back(), "Op 2 averages 2m response — consider extra staffing");

    // A week later on the same clock, the recent pages have left the week.
    server_.clock().advance(days(8));
    EXPECT_EQ(server_.get("/analytics/summary").json_body()["this_week"], 0);
}

}  // namespace
}  // namespace bw::test
