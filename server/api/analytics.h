#pragma once
// The analytics summary: paging activity computed from `pages` at each request.
#include "server/common/clock.h"
#include "server/http/route.h"

#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace bw::api {

/// One named query of the summary. Every window query restricts
/// `pages.created_at` by a range, so it runs on `idx_pages_created`.
struct analytics_query {
    const char* key;
    const char* sql;  // ?1, where used, is the current UTC time
    bool windowed;    // true: reads only pages of a recent window
};
/// The summary's queries; by_hour, by_day and the rest derive from them.
const std::vector<analytics_query>& analytics_queries();

/// 12-hour text of an hour 0-23: "12 AM", "9 AM", "12 PM", "3 PM".
std::string fmt_hour(int hour);

/// The whole summary object, keys in the published order, at `now`. Local
/// dates and hours are SQLite's `localtime` (the process's time zone).
http::json analytics_summary(SQLite::Database& db, time_point now);

/// GET /analytics/summary.
http::response analytics_summary_route(http::call& c);

}  // namespace bw::api
