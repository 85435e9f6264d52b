#pragma once
// The analytics summary's statements: paging activity read from `pages`.
#include "server/store/db.h"

#include <map>
#include <string>
#include <vector>

namespace bw::store {

/// One named query of the summary. Every window query restricts
/// `pages.created_at` by a range, so it runs on `idx_pages_created`.
struct analytics_query {
    const char* key;
    const char* sql;  // ?1, where used, is the current UTC time
    bool windowed;    // true: reads only pages of a recent window
};
/// The summary's queries; by_hour, by_day and the rest derive from them.
const std::vector<analytics_query>& analytics_queries();

/// The rows of every summary query at `now` (UTC, seconds), by query key.
std::map<std::string, json> analytics_rows(SQLite::Database& db, const std::string& now);

/// An hour and weekday on the local clock.
struct local_hour {
    int hour = 0;
    int dow = 0;  // 0 = Sunday
};
/// `now` (UTC, seconds) on SQLite's `localtime` (the process's time zone).
local_hour local_hour_at(SQLite::Database& db, const std::string& now);

}  // namespace bw::store
