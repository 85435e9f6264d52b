#pragma once
// The analytics summary: paging activity computed from `pages` at each request.
#include "server/common/clock.h"
#include "server/http/route.h"

#include <string>

namespace SQLite {
class Database;
}

namespace bw::api {

/// 12-hour text of an hour 0-23: "12 AM", "9 AM", "12 PM", "3 PM".
std::string fmt_hour(int hour);

/// The whole summary object, keys in the published order, at `now`. Local
/// dates and hours are SQLite's `localtime` (the process's time zone).
http::json analytics_summary(SQLite::Database& db, time_point now);

/// GET /analytics/summary.
http::response analytics_summary_route(http::call& c);

}  // namespace bw::api
