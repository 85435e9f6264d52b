#include "server/store/analytics.h"

namespace bw::store {

namespace {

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
    // Each answer with a responder's name and its response time, per name
    // quickest first; the summary takes the counts and medians from these.
    {"responder_answers",
     "SELECT acknowledged_by AS name, (julianday(acknowledged_at) - julianday(created_at)) * 86400 AS seconds "
     "FROM pages WHERE created_at >= datetime(?1, '-90 days') AND acknowledged = 1 "
     "AND acknowledged_at IS NOT NULL AND acknowledged_by <> '' ORDER BY acknowledged_by, seconds",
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
    return rows_to_json(q);
}

}  // namespace

const std::vector<analytics_query>& analytics_queries() { return QUERIES; }

std::map<std::string, json> analytics_rows(SQLite::Database& db, const std::string& now) {
    std::map<std::string, json> rows;
    for (const auto& query : QUERIES) rows[query.key] = run(db, query, now);
    return rows;
}

local_hour local_hour_at(SQLite::Database& db, const std::string& now) {
    SQLite::Statement q(db, "SELECT CAST(strftime('%H', ?1, 'localtime') AS INTEGER), "
                            "CAST(strftime('%w', ?1, 'localtime') AS INTEGER)");
    q.bind(1, now);
    q.executeStep();
    return {q.getColumn(0).getInt(), q.getColumn(1).getInt()};
}

}  // namespace bw::store
