/*
 * Runs analytics_summary against an SQLite file filled with hand-placed pages and compares the
 * returned JSON with counts worked out by hand. The fixture builds a fresh database per test; its
 * helpers write rows through one open connection, which summary() then reads. Time is controlled
 * twice: the now argument replaces the clock, and the process-wide TZ setting decides which local
 * date, hour and weekday a stored UTC time falls on. A test that changes TZ must therefore put the
 * fixture's zone back. The closing tests check SQL query plans and hour text instead.
 */
#include "server/api/analytics.h"

#include "server/store/analytics.h"
#include "server/store/schema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace bw::api {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// The fixture's local zone: UTC+3 all year (POSIX offsets are west-positive).
constexpr const char* LOCAL_ZONE = "BWT-3";
// Must agree with LOCAL_ZONE with the sign turned round: BWT-3 there is plus three hours here. If
// they differ, pages land on other local hours than the tests name.
constexpr auto LOCAL_OFFSET = 3h;

// A local wall-clock time in the fixture's zone, as UTC.
time_point local(int y, unsigned m, unsigned d, int h, int min = 0, int s = 0) {
    // The fields are read as if they were UTC and then moved back by the offset, so 11 June 00:05
    // local becomes 10 June 21:05 UTC. TZ is not consulted, which lets NOW be built before the
    // suite sets the zone.
    return sys_days(year(y) / m / d) + hours(h) + minutes(min) + seconds(s) - LOCAL_OFFSET;
}

// Tuesday 11 June 2024, 14:20 local.
const time_point NOW = local(2024, 6, 11, 14, 20);

// Directory, database and connection belong to one test, while the time zone is set once for the
// whole suite.
class AnalyticsSummary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The value is copied because the setenv call that follows may invalidate the pointer from
        // getenv.
        if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
        ::setenv("TZ", LOCAL_ZONE, 1);
        ::tzset();
    }
    static void TearDownTestSuite() {
        // An empty saved_tz_ means TZ was not set at all. unsetenv restores that state; an empty
        // TZ value would select UTC instead of the system's zone.
        if (saved_tz_) ::setenv("TZ", saved_tz_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so it needs a writable array
        // rather than a pointer to a literal.
        char pattern[] = "/tmp/bw-analytics-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        db_.emplace(dir_ / "bellwick.db");
        // From here on the tests count on rooms such as Op 1 to Op 3 and on six button types being
        // present: they use those ids without inserting them.
        store::init_db(*db_);
        conn_.emplace(db_->get_db());
    }
    void TearDown() override {
        // Closing first lets SQLite finish with its files while they still exist.
        conn_.reset();
        std::filesystem::remove_all(dir_);
    }

    // The flag and the time are separate arguments so that a row can be acknowledged and still
    // have no time.
    void insert_page(time_point created, std::int64_t room, std::int64_t type, bool acknowledged,
                     std::optional<time_point> acknowledged_at) {
        SQLite::Statement ins(*conn_, "INSERT INTO pages (room_id, button_type_id, created_at, acknowledged, "
                                      "acknowledged_at) VALUES (?, ?, ?, ?, ?)");
        ins.bind(1, room);
        ins.bind(2, type);
        ins.bind(3, format_timestamp(created));
        ins.bind(4, acknowledged ? 1 : 0);
        // bind with an index alone stores NULL.
        if (acknowledged_at) ins.bind(5, format_timestamp(*acknowledged_at));
        else ins.bind(5);
        ins.exec();
    }
    /// An open page.
    void add_page(time_point created, std::int64_t room = 1, std::int64_t type = 1) {
        insert_page(created, room, type, false, std::nullopt);
    }
    /// A page acknowledged `after` its creation; none: acknowledged without a time.
    void add_acked(time_point created, std::int64_t room, std::optional<duration<double>> after) {
        // duration_cast cuts the floating-point seconds to whole microseconds, so a fraction such
        // as 95.4 s survives to that precision.
        insert_page(created, room, 1, true,
                    after ? std::optional(created + duration_cast<microseconds>(*after)) : std::nullopt);
    }
    // Lets a table-driven test start each case without pages while keeping the same rooms and
    // button types.
    void clear_pages() { conn_->exec("DELETE FROM pages"); }
    json summary(time_point now = NOW) { return analytics_summary(*conn_, now); }

    // Static because the suite-level hooks are static and run without a fixture object.
    static inline std::optional<std::string> saved_tz_;
    std::filesystem::path dir_;
    std::optional<store::database> db_;
    std::optional<SQLite::Database> conn_;
};

// The number of pages a summary key accounts for.
std::int64_t pages_in(const json& summary, const std::string& key) {
    // The key must exist, since operator[] on a const object does not add a missing one.
    const json& value = summary[key];
    if (value.is_number()) return value.get<std::int64_t>();
    std::int64_t n = 0;
    // Rows of avg_response_seconds carry their page count as "total"; the other arrays use
    // "count".
    for (const auto& row : value) n += row.contains("total") ? row["total"].get<std::int64_t>() : row["count"].get<std::int64_t>();
    return n;
}

// The key order is part of the contract: ordered_json keeps insertion order, so items() yields the
// keys as the summary wrote them.
TEST_F(AnalyticsSummary, EmptyTableGivesZerosAndEmptyArraysInKeyOrder) {
    const json s = summary();
    std::vector<std::string> keys;
    for (const auto& [key, value] : s.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"today", "this_week", "pages_per_room", "avg_response_seconds",
                                              "by_hour", "by_day", "by_type", "daily_trend", "dow_hour_heatmap",
                                              "bottlenecks", "peak_hour", "insights", "responders"}));
    EXPECT_EQ(s["today"], 0);
    EXPECT_EQ(s["this_week"], 0);
    // insights is empty even without pages because NOW is 14:20, past the hour in which the idle
    // sentence is given.
    for (const char* key : {"pages_per_room", "avg_response_seconds", "by_hour", "by_day", "by_type", "daily_trend",
                            "dow_hour_heatmap", "bottlenecks", "insights", "responders"})
        EXPECT_EQ(s[key], json::array()) << key;
    // The key is present with a null value, as the key list above also requires.
    EXPECT_TRUE(s["peak_hour"].is_null());
}

// The cases sit on both sides of the limit: 00:59 still gives the sentence, 01:00 does not.
TEST_F(AnalyticsSummary, IdleSentenceOnlyBeforeOneInTheMorning) {
    static const struct {
        int hour, minute;
        bool idle;
    } cases[] = {{0, 0, true}, {0, 59, true}, {1, 0, false}, {14, 20, false}, {23, 59, false}};
    for (const auto& c : cases) {
        const json s = summary(local(2024, 6, 11, c.hour, c.minute));
        const json expected = c.idle ? json::array({"No pages yet today — system is idle"}) : json::array();
        EXPECT_EQ(s["insights"], expected) << c.hour << ":" << c.minute;
    }
    // The loop ran on an empty table. This page is twenty minutes old at 00:30, so the hour still
    // qualifies but the count does not.
    add_page(local(2024, 6, 11, 0, 10));
    EXPECT_EQ(summary(local(2024, 6, 11, 0, 30))["insights"], json::array()) << "a page today ends the idle sentence";
}

// Two wrong methods would show here: comparing UTC dates gives 2 (14:00 and the 12 June page), and
// counting everything since local midnight gives 4. Only a local date match gives 3.
TEST_F(AnalyticsSummary, TodayCountsTheLocalDate) {
    add_page(local(2024, 6, 11, 0, 5));     // 10 June in UTC, today locally
    add_page(local(2024, 6, 11, 2, 0));     // 10 June in UTC, today locally
    add_page(local(2024, 6, 11, 14, 0));
    add_page(local(2024, 6, 10, 23, 55));   // yesterday locally
    add_page(local(2024, 6, 12, 0, 1));     // 11 June in UTC, tomorrow locally
    EXPECT_EQ(summary()["today"], 3);
}

TEST_F(AnalyticsSummary, TodaysFirstPageCountsAtTheEndOfTheDayInFarZones) {
    static const struct {
        const char* zone;
        // The sign is opposite to the one in the zone text: LINT-14 pairs with 14h, BIT12 with
        // -12h.
        hours offset;  // local time minus UTC
    } cases[] = {{"LINT-14", 14h}, {"BIT12", -12h}, {"BWT-3", 3h}};
    for (const auto& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        clear_pages();
        // For LINT-14 this is 10 June 10:00 UTC, and the last second of that local day is 11 June
        // 09:59:59 UTC. The day's first page thus carries an earlier UTC date than now, and a
        // search limited to now's UTC date would lose it.
        const auto midnight = sys_days(year(2024) / 6 / 11) - c.offset;  // local 00:00 as UTC
        add_page(midnight);
        // One second earlier is already yesterday, so the expected count stays 1.
        add_page(midnight - 1s);
        // A non-fatal check matters here: an ASSERT would return from the test before the
        // fixture's zone is restored below.
        EXPECT_EQ(summary(midnight + 24h - 1s)["today"], 1) << c.zone;
    }
    ::setenv("TZ", LOCAL_ZONE, 1);
    ::tzset();
}

// Places one page just inside and one just outside the boundary of each key. For this_week, NOW is
// 11 June 11:20 UTC, so the boundary is 4 June 00:00 UTC; 00:00:00.5 counts and 3 June 23:59:59
// does not.
TEST_F(AnalyticsSummary, EachWindowHoldsItsWholeBoundaryDay) {
    static const struct {
        const char* key;
        int days;  // 0: every page in the table
    } cases[] = {{"this_week", 7},        {"pages_per_room", 30}, {"avg_response_seconds", 90},
                 {"by_hour", 90},         {"by_day", 90},         {"dow_hour_heatmap", 90},
                 {"daily_trend", 14},     {"by_type", 0}};
    for (const auto& c : cases) {
        clear_pages();
        // by_type has no window, so its pages go around the 90-day boundary and both must count.
        // The variable hides the chrono type of the same name, hence the full std::chrono::days
        // below.
        const int days = c.days ? c.days : 90;
        // The boundary is the UTC calendar day of now less N days: all of it is inside.
        const auto boundary = floor<std::chrono::days>(NOW - std::chrono::days(days));
        // Both pages are acknowledged with a time, because avg_response_seconds would skip them
        // otherwise.
        add_acked(boundary + 500ms, 1, 30s);
        add_acked(boundary - 1s, 1, 30s);
        EXPECT_EQ(pages_in(summary(), c.key), c.days ? 1 : 2) << c.key;
    }
}

TEST_F(AnalyticsSummary, RoomsByPagesAndByResponseTime) {
    // Op 1: 100 s and 160 s; Op 2: exactly 120 s twice; Op 3: 95.4 s.
    add_acked(NOW - 1h, 1, 100s);
    add_acked(NOW - 1h, 1, 160s);
    add_acked(NOW - 1h, 1, std::nullopt);  // acknowledged without a time: not counted
    add_page(NOW - 1h, 1);                 // open: not counted
    add_acked(NOW - 2h, 2, 120s);
    add_acked(NOW - 2h, 2, 120s);
    // These open pages raise Op 2 to five pages and first place by count, but leave its average at
    // 120.
    for (int i = 0; i < 3; ++i) add_page(NOW - 2h, 2);
    add_acked(NOW - 3h, 3, 95.4s);
    // If this counted, the average of Op 3 would rise from about 95 s to about 1848 s.
    add_acked(NOW - std::chrono::days(91), 3, 1h);  // outside the 90 days
    const json s = summary();
    EXPECT_EQ(s["pages_per_room"], json::parse(R"([{"name":"Op 2","color":"#1565C0","count":5},
                                                   {"name":"Op 1","color":"#1565C0","count":4},
                                                   {"name":"Op 3","color":"#1565C0","count":1}])"));
    const json& times = s["avg_response_seconds"];
    EXPECT_EQ(times, json::parse(R"([{"name":"Op 1","avg_seconds":130.0,"total":2},
                                     {"name":"Op 2","avg_seconds":120.0,"total":2},
                                     {"name":"Op 3","avg_seconds":95.0,"total":1}])"));
    // Checked separately because the library treats 130 and 130.0 as equal, so the comparison
    // above would accept an integer.
    EXPECT_TRUE(times[0]["avg_seconds"].is_number_float());
    // The limit is exclusive: Op 2 at exactly 120 s is no bottleneck, Op 1 at 130 s is.
    EXPECT_EQ(s["bottlenecks"], json::array({times[0]}));
    // 130 s is shown in whole minutes as 2m. The pages lie at 13:20, 12:20 and 11:20 local, before
    // the current hour, so no busy-hour sentence precedes this one.
    EXPECT_EQ(s["insights"], json::array({"Op 1 averages 2m response — consider extra staffing"}));
}

TEST_F(AnalyticsSummary, HoursAndDaysAreLocalAndThePeakIsTheEarliestBusiest) {
    for (int i = 0; i < 4; ++i) add_page(local(2024, 6, 10, 9, 10 * i));   // Monday 09:xx
    for (int i = 0; i < 4; ++i) add_page(local(2024, 6, 7, 14, 10 * i));   // Friday 14:xx
    // In UTC this is 8 June 22:30, so grouping by UTC would report dow 6 and hour 22 instead of
    // dow 0 and hour 1.
    add_page(local(2024, 6, 9, 1, 30));                                    // Sunday 01:30 local, Saturday in UTC
    const json s = summary();
    EXPECT_EQ(s["by_hour"], json::parse(R"([{"hour":1,"count":1},{"hour":9,"count":4},{"hour":14,"count":4}])"));
    EXPECT_EQ(s["by_day"], json::parse(R"([{"dow":0,"count":1},{"dow":1,"count":4},{"dow":5,"count":4}])"));
    EXPECT_EQ(s["dow_hour_heatmap"], json::parse(R"([{"dow":0,"hour":1,"count":1},{"dow":1,"hour":9,"count":4},
                                                     {"dow":5,"hour":14,"count":4}])"));
    // Hours 9 and 14 tie at four pages; the smaller hour wins although the Friday pages are older.
    EXPECT_EQ(s["peak_hour"], json::parse(R"({"hour":9,"count":4})"));
    // Days come oldest first, and 8 June has no row because it has no pages.
    EXPECT_EQ(s["daily_trend"], json::parse(R"([{"day":"2024-06-07","count":4},{"day":"2024-06-09","count":1},
                                                {"day":"2024-06-10","count":4}])"));
}

TEST_F(AnalyticsSummary, TypesMostUsedFirstAtMostTen) {
    // The label numbers match the row ids only because six types exist before these inserts.
    for (int i = 7; i <= 12; ++i) {
        SQLite::Statement ins(*conn_, "INSERT INTO button_types (label, color) VALUES (?, '#000000')");
        ins.bind(1, "Type " + std::to_string(i));
        ins.exec();
    }
    // Button type n gets n pages; one of them far outside every window.
    for (int type = 1; type <= 12; ++type)
        for (int i = 0; i < type; ++i) add_page(i == 0 ? NOW - std::chrono::days(200) : NOW - 1h, 1, type);
    const json by_type = summary()["by_type"];
    // Fatal, because the checks below index up to element 9. Twelve types have pages, so the two
    // least used, with one and two pages, drop out.
    ASSERT_EQ(by_type.size(), 10u);
    EXPECT_EQ(by_type[0], json::parse(R"({"label":"Type 12","color":"#000000","count":12})"));
    EXPECT_EQ(by_type[9], json::parse(R"({"label":"Patient Ready","color":"#4CAF50","count":3})"));
    // Strictly greater works because no two types have the same number of pages.
    for (std::size_t i = 1; i < by_type.size(); ++i) EXPECT_GT(by_type[i - 1]["count"], by_type[i]["count"]);
}

TEST_F(AnalyticsSummary, BusyHoursAheadFromTheNinetyDayTotals) {
    // The day comes before the month: {4, 6, 15} is 4 June, hour 15.
    struct slot {
        unsigned day;  // a date in May/June 2024 (4, 28 May... are Tuesdays)
        unsigned month;
        int hour;
    };
    static const struct {
        const char* name;
        time_point now;
        std::vector<slot> pages;
        const char* expected;  // first sentence, or null for none
    } cases[] = {
        {"one busy hour ahead", NOW, {{4, 6, 15}, {28, 5, 15}, {21, 5, 15}, {4, 6, 14}, {28, 5, 14}, {4, 6, 16}},
         "Historically busy Tuesday: 3 PM"},
        {"current and last hour", NOW, {{4, 6, 14}, {28, 5, 14}, {21, 5, 14}, {4, 6, 16}, {28, 5, 16}, {21, 5, 16}},
         "Historically busy Tuesday: 2 PM, 4 PM"},
        {"three hours ahead is too far", NOW, {{4, 6, 17}, {28, 5, 17}, {21, 5, 17}}, nullptr},
        {"other weekday", NOW, {{5, 6, 15}, {29, 5, 15}, {22, 5, 15}}, nullptr},
        {"late evening looks at 11 PM only", local(2024, 6, 11, 23, 10),
         {{4, 6, 23}, {28, 5, 23}, {21, 5, 23}, {4, 6, 0}, {28, 5, 0}, {21, 5, 0}, {4, 6, 1}, {28, 5, 1}, {21, 5, 1}},
         "Historically busy Tuesday: 11 PM"},
        {"older than ninety days", NOW, {{4, 6, 15}, {28, 5, 15}, {5, 3, 15}}, nullptr},
    };
    for (const auto& c : cases) {
        clear_pages();
        for (const auto& p : c.pages) add_page(local(2024, p.month, p.day, p.hour, 30));
        // The pages are open and each now is past 01:00, so neither the response-time nor the idle
        // sentence can appear among the insights.
        const json insights = summary(c.now)["insights"];
        if (c.expected) {
            ASSERT_FALSE(insights.empty()) << c.name;
            EXPECT_EQ(insights[0], c.expected) << c.name;
        } else {
            EXPECT_EQ(insights, json::array()) << c.name;
        }
    }
}

TEST_F(AnalyticsSummary, WindowQueriesUseTheCreatedAtIndex) {
    // Twelve-hour steps reach back about 99 days, so some rows lie outside even the 90-day window.
    for (int i = 0; i < 200; ++i) add_page(NOW - std::chrono::hours(i * 12), 1 + i % 9, 1 + i % 6);
    for (const auto& query : store::analytics_queries()) {
        if (!query.windowed) continue;
        SQLite::Statement plan(*conn_, std::string("EXPLAIN QUERY PLAN ") + query.sql);
        plan.bind(1, format_timestamp_seconds(NOW));
        std::string details;
        while (plan.executeStep()) details += plan.getColumn(3).getString() + "\n";
        // "created_at>?" shows a range search rather than a walk through the whole index. The text
        // starts at INDEX so that a covering index matches too.
        EXPECT_NE(details.find("INDEX idx_pages_created (created_at>?)"), std::string::npos)
            << query.key << ":\n" << details;
    }
}

// Both ends of the half-day need care: hours 0 and 12 are written as 12, not 0.
TEST(AnalyticsFormat, HoursInTwelveHourText) {
    static const struct {
        int hour;
        const char* text;
    } cases[] = {{0, "12 AM"}, {1, "1 AM"}, {9, "9 AM"}, {11, "11 AM"}, {12, "12 PM"},
                 {13, "1 PM"}, {15, "3 PM"}, {23, "11 PM"}};
    for (const auto& c : cases) EXPECT_EQ(fmt_hour(c.hour), c.text) << c.hour;
}

}  // namespace
}  // namespace bw::api
