#include "server/api/analytics.h"

#include "server/app/app_context.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace bw::api {

using http::json;

namespace {

constexpr double BOTTLENECK_SECONDS = 120;
constexpr int BUSY_HOUR_PAGES = 3;
const char* const WEEKDAYS[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The window bound is computed once per query from ?1; text comparison with
// the stored timestamps, so the whole boundary day (UTC) is inside. Pages are
// counted per room or type first and joined to their names afterwards, so the
// join touches one row per group rather than one per page.
const std::vector<analytics_query> QUERIES = {
    // Any page of today's local date lies within the last two UTC days; the
    // bound only lets the index narrow the scan, the date test decides.
    {"today",
     "SELECT COUNT(*) AS count FROM pages WHERE created_at >= datetime(?1, '-2 days') "
     "AND date(created_at, 'localtime') = date(?1, 'localtime')",
     true},
    {"this_week", "SELECT COUNT(*) AS count FROM pages WHERE created_at >= datetime(?1, '-7 days')", true},
    {"pages_per_room",
     "SELECT r.name AS name, r.color AS color, x.count AS count FROM "
     "(SELECT room_id, COUNT(*) AS count FROM pages WHERE created_at >= datetime(?1, '-30 days') GROUP BY room_id) x "
     "JOIN rooms r ON r.id = x.room_id ORDER BY x.count DESC, r.id",
     true},
    {"avg_response_seconds",
     "SELECT r.name AS name, x.avg_seconds AS avg_seconds, x.total AS total FROM "
     "(SELECT room_id, ROUND(AVG((julianday(acknowledged_at) - julianday(created_at)) * 86400)) AS avg_seconds, "
     "COUNT(*) AS total FROM pages WHERE created_at >= datetime(?1, '-90 days') AND acknowledged = 1 "
     "AND acknowledged_at IS NOT NULL GROUP BY room_id) x "
     "JOIN rooms r ON r.id = x.room_id ORDER BY x.avg_seconds DESC, r.id",
     true},
    {"by_type",
     "SELECT b.label AS label, b.color AS color, x.count AS count FROM "
     "(SELECT button_type_id, COUNT(*) AS count FROM pages GROUP BY button_type_id) x "
     "JOIN button_types b ON b.id = x.button_type_id ORDER BY x.count DESC, b.id LIMIT 10",
     false},
    {"daily_trend",
     "SELECT date(created_at, 'localtime') AS day, COUNT(*) AS count FROM pages "
     "WHERE created_at >= datetime(?1, '-14 days') GROUP BY day ORDER BY day",
     true},
    // One local-time conversion per page ("d HH"); by_hour and by_day are the
    // sums of these cells, since all three cover the same 90 days.
    {"dow_hour_heatmap",
     "SELECT CAST(substr(slot, 1, 1) AS INTEGER) AS dow, CAST(substr(slot, 3, 2) AS INTEGER) AS hour, "
     "COUNT(*) AS count FROM (SELECT strftime('%w %H', created_at, 'localtime') AS slot FROM pages "
     "WHERE created_at >= datetime(?1, '-90 days')) GROUP BY slot ORDER BY slot",
     true},
};

json run(SQLite::Database& db, const analytics_query& query, const std::string& now) {
    SQLite::Statement q(db, query.sql);
    if (q.getBindParameterCount() > 0) q.bind(1, now);
    return store::rows_to_json(q);
}

struct local_now {
    int hour = 0;
    int dow = 0;  // 0 = Sunday
};

local_now local_time(SQLite::Database& db, const std::string& now) {
    SQLite::Statement q(db, "SELECT CAST(strftime('%H', ?1, 'localtime') AS INTEGER), "
                            "CAST(strftime('%w', ?1, 'localtime') AS INTEGER)");
    q.bind(1, now);
    q.executeStep();
    return {q.getColumn(0).getInt(), q.getColumn(1).getInt()};
}

// Sums the heatmap's counts by one of its keys, ascending by that key.
json totals_by(const json& heatmap, const char* key) {
    std::map<json, std::int64_t> totals;
    for (const auto& cell : heatmap) totals[cell[key]] += cell["count"].get<std::int64_t>();
    json rows = json::array();
    for (const auto& [value, count] : totals) rows.push_back(json{{key, value}, {"count", count}});
    return rows;
}

json peak_hour(const json& by_hour) {
    json peak = nullptr;
    for (const auto& h : by_hour)
        if (peak.is_null() || h["count"].get<std::int64_t>() > peak["count"].get<std::int64_t>()) peak = h;
    return peak;
}

json bottlenecks(const json& response_times) {
    json slow = json::array();
    for (const auto& room : response_times)
        if (room["avg_seconds"].is_number() && room["avg_seconds"].get<double>() > BOTTLENECK_SECONDS)
            slow.push_back(room);
    return slow;
}

std::int64_t heatmap_count(const json& heatmap, int dow, int hour) {
    for (const auto& cell : heatmap)
        if (cell["dow"] == dow && cell["hour"] == hour) return cell["count"].get<std::int64_t>();
    return 0;
}

json insights(const json& summary, local_now now) {
    json sentences = json::array();
    std::string busy;
    for (int h = now.hour; h <= std::min(now.hour + 2, 23); ++h)
        if (heatmap_count(summary["dow_hour_heatmap"], now.dow, h) >= BUSY_HOUR_PAGES)
            busy += (busy.empty() ? "" : ", ") + fmt_hour(h);
    if (!busy.empty()) sentences.push_back(std::string("Historically busy ") + WEEKDAYS[now.dow] + ": " + busy);
    for (const auto& room : summary["bottlenecks"]) {
        const auto minutes = static_cast<long long>(std::floor(room["avg_seconds"].get<double>() / 60));
        sentences.push_back(room["name"].get<std::string>() + " averages " + std::to_string(minutes) +
                            "m response — consider extra staffing");
    }
    if (summary["today"] == 0 && now.hour == 0) sentences.push_back("No pages yet today — system is idle");
    return sentences;
}

}  // namespace

const std::vector<analytics_query>& analytics_queries() { return QUERIES; }

std::string fmt_hour(int hour) {
    if (hour == 0) return "12 AM";
    if (hour < 12) return std::to_string(hour) + " AM";
    if (hour == 12) return "12 PM";
    return std::to_string(hour - 12) + " PM";
}

json analytics_summary(SQLite::Database& db, time_point now) {
    const std::string at = format_timestamp_seconds(now);
    std::map<std::string, json> result;
    for (const auto& query : QUERIES) result[query.key] = run(db, query, at);
    const json& heatmap = result["dow_hour_heatmap"];
    json summary = json::object();
    summary["today"] = result["today"][0]["count"];
    summary["this_week"] = result["this_week"][0]["count"];
    summary["pages_per_room"] = result["pages_per_room"];
    summary["avg_response_seconds"] = result["avg_response_seconds"];
    summary["by_hour"] = totals_by(heatmap, "hour");
    summary["by_day"] = totals_by(heatmap, "dow");
    summary["by_type"] = result["by_type"];
    summary["daily_trend"] = result["daily_trend"];
    summary["dow_hour_heatmap"] = heatmap;
    summary["bottlenecks"] = bottlenecks(summary["avg_response_seconds"]);
    summary["peak_hour"] = peak_hour(summary["by_hour"]);
    summary["insights"] = insights(summary, local_time(db, at));
    return summary;
}

http::response analytics_summary_route(http::call& c) {
    auto db = c.app.db.get_db();
    return http::response::success(analytics_summary(db, c.app.clock.now()));
}

}  // namespace bw::api
