/*
 * Builds the analytics summary from one set of store queries, all taken at the same moment. The
 * weekday-and-hour heatmap is the base for the hourly and daily totals, which in turn give the
 * peak hour. Slow rooms are picked from the average response times, and the insight sentences are
 * then written from the parts already in the summary. Responder medians are computed here from the
 * individual answers.
 */
#include "server/api/analytics.h"

#include "server/store/analytics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace bw::api {

using http::json;

namespace {

constexpr double BOTTLENECK_SECONDS = 120;
constexpr int BUSY_HOUR_PAGES = 3;
const char* const WEEKDAYS[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Sums the heatmap's counts by one of its keys, ascending by that key.
json totals_by(const json& heatmap, const char* key) {
    // The keys stay JSON values, so numeric hours sort as numbers, with 9 before 10, and go into
    // the rows unchanged.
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

// Per responder: answers and the median response time (whole seconds), most
// answers first, then by name. `answers` is sorted by name, then seconds.
json responders(const json& answers) {
    struct tally {
        std::string name;
        std::vector<double> seconds;
    };
    std::vector<tally> people;
    for (const auto& a : answers) {
        const std::string name = a["name"].get<std::string>();
        // Comparing with the last person alone is enough because the answers arrive grouped by
        // name; unsorted input would split one person into several rows.
        if (people.empty() || people.back().name != name) people.push_back({name, {}});
        people.back().seconds.push_back(a["seconds"].is_number() ? a["seconds"].get<double>() : 0.0);
    }
    // Stability keeps the incoming name order among people with equally many answers.
    std::stable_sort(people.begin(), people.end(),
                     [](const tally& a, const tally& b) { return a.seconds.size() > b.seconds.size(); });
    json rows = json::array();
    for (const auto& p : people) {
        const std::size_t n = p.seconds.size();
        // Each person has at least one answer, so n is never 0. Sorted seconds 5, 9, 40 give 9,
        // and 10, 20, 30, 45 give (20 + 30) / 2 = 25.
        const double median = n % 2 == 1 ? p.seconds[n / 2] : (p.seconds[n / 2 - 1] + p.seconds[n / 2]) / 2;
        rows.push_back(json{{"name", p.name},
                            {"answers", static_cast<std::int64_t>(n)},
                            {"median_response_seconds", std::round(median)}});
    }
    return rows;
}

std::int64_t heatmap_count(const json& heatmap, int dow, int hour) {
    for (const auto& cell : heatmap)
        if (cell["dow"] == dow && cell["hour"] == hour) return cell["count"].get<std::int64_t>();
    return 0;
}

json insights(const json& summary, store::local_hour now) {
    json sentences = json::array();
    std::string busy;
    // Looks at the current hour and the next two but stops at 23, since the weekday is fixed: at
    // 22 only 22 and 23 are checked.
    for (int h = now.hour; h <= std::min(now.hour + 2, 23); ++h)
        if (heatmap_count(summary["dow_hour_heatmap"], now.dow, h) >= BUSY_HOUR_PAGES)
            busy += (busy.empty() ? "" : ", ") + fmt_hour(h);
    if (!busy.empty()) sentences.push_back(std::string("Historically busy ") + WEEKDAYS[now.dow] + ": " + busy);
    for (const auto& room : summary["bottlenecks"]) {
        // Rounded down to whole minutes, so an average of 170 seconds reads as 2m.
        const auto minutes = static_cast<long long>(std::floor(room["avg_seconds"].get<double>() / 60));
        sentences.push_back(room["name"].get<std::string>() + " averages " + std::to_string(minutes) +
                            "m response — consider extra staffing");
    }
    if (summary["today"] == 0 && now.hour == 0) sentences.push_back("No pages yet today — system is idle");
    return sentences;
}

}  // namespace

std::string fmt_hour(int hour) {
    if (hour == 0) return "12 AM";
    if (hour < 12) return std::to_string(hour) + " AM";
    if (hour == 12) return "12 PM";
    return std::to_string(hour - 12) + " PM";
}

json analytics_summary(SQLite::Database& db, time_point now) {
    const std::string at = format_timestamp_seconds(now);
    std::map<std::string, json> result = store::analytics_rows(db, at);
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
    // The order matters from here: bottlenecks, peak_hour and insights read keys of the summary
    // that must already be set, and insights also needs the bottlenecks.
    summary["bottlenecks"] = bottlenecks(summary["avg_response_seconds"]);
    summary["peak_hour"] = peak_hour(summary["by_hour"]);
    summary["insights"] = insights(summary, store::local_hour_at(db, at));
    summary["responders"] = responders(result["responder_answers"]);
    return summary;
}

http::response analytics_summary_route(http::call& c) {
    auto db = c.paging.db.get_db();
    return http::response::success(analytics_summary(db, c.paging.clock.now()));
}

}  // namespace bw::api
