/*
 * Runs the SQL for pages and their audit records on a connection the caller passes in. Nothing
 * here opens a transaction, so a caller that needs a page change and its audit record stored
 * together must wrap both calls in one. The id from insert_page goes on to the audit call, and
 * escalation runs from due_escalations through mark_escalated to audit_escalation. A page counts
 * as open while acknowledged is 0.
 */
#include "server/store/pages.h"

namespace bw::store {

namespace {

// Shared by the functions that run them and prepare_page_writes, so the text prepared ahead is
// exactly the text run later.
const char* const INSERT_PAGE_SQL = "INSERT INTO pages (room_id, button_type_id, created_at) VALUES (?, ?, ?)";
const char* const AUDIT_PAGE_SQL =
    "INSERT INTO audit_log (event, room_id, room_name, page_id, device_ip, note, created_at) "
    "VALUES ('PAGE', ?, ?, ?, ?, ?, ?)";

}  // namespace

// Rows with equal created_at fall back to the higher id first. A limit of 0 is passed through and
// gives no rows, while -1 and 5000 both become 1000.
json recent_pages(SQLite::Database& db, std::int64_t limit) {
    cached_statement q(db, "SELECT p.id AS id, r.name AS room, b.label AS type, b.color AS color, p.created_at, "
                           "p.acknowledged, p.acknowledged_at, p.acknowledged_by, p.on_the_way_by, p.on_the_way_at, "
                           "p.escalated_at "
                           "FROM pages p JOIN rooms r ON r.id = p.room_id JOIN button_types b ON b.id = p.button_type_id "
                           "ORDER BY p.created_at DESC, p.id DESC LIMIT ?");
    // Negative limits, which SQLite reads as "no limit", and huge ones give the newest PAGE_LIST_LIMIT.
    q->bind(1, limit < 0 || limit > PAGE_LIST_LIMIT ? PAGE_LIST_LIMIT : limit);
    return rows_to_json(*q);
}

bool any_page_stored(SQLite::Database& db) {
    // EXISTS stops at the first page found, where a count would go through them all. It yields one
    // row even on an empty table, so the step result needs no check.
    cached_statement q(db, "SELECT EXISTS(SELECT 1 FROM pages)");
    q->executeStep();
    return q->getColumn(0).getInt() != 0;
}

std::int64_t count_stored_pages(SQLite::Database& db) {
    cached_statement q(db, "SELECT COUNT(*) FROM pages");
    q->executeStep();
    return q->getColumn(0).getInt64();
}

void delete_all_pages(SQLite::Database& db) { db.exec("DELETE FROM pages"); }

std::int64_t insert_page(SQLite::Database& db, std::int64_t room_id, std::int64_t button_type_id,
                         const std::string& timestamp) {
    exec_bound(db, INSERT_PAGE_SQL, room_id, button_type_id, timestamp);
    // The rowid belongs to this connection's latest insert, so it must be read before audit_page
    // inserts its own row on the same connection.
    return db.getLastInsertRowid();
}

void audit_page(SQLite::Database& db, std::int64_t room_id, const std::string& room_name, std::int64_t page_id,
                const std::string& device_ip, const std::string& note, const std::string& timestamp) {
    exec_bound(db, AUDIT_PAGE_SQL, room_id, room_name, page_id, device_ip, note, timestamp);
}

void prepare_page_writes(SQLite::Database& db) {
    // Constructing the cached_statement is enough to prepare it; nothing is bound or stepped, so
    // no row is written.
    for (const char* sql : {INSERT_PAGE_SQL, AUDIT_PAGE_SQL}) cached_statement prepared(db, sql);
}

// Differs from audit_page in that the source is the fixed device id and no device_ip is given.
void audit_bridge_page(SQLite::Database& db, std::int64_t room_id, const std::string& room_name,
                       std::int64_t page_id, const std::string& note, const std::string& timestamp) {
    exec_bound(db,
               "INSERT INTO audit_log (event, room_id, room_name, page_id, device_id, note, created_at) "
               "VALUES ('PAGE', ?, ?, ?, 'od_bridge', ?, ?)",
               room_id, room_name, page_id, note, timestamp);
}

void acknowledge_page(SQLite::Database& db, std::int64_t page_id, const std::string& timestamp,
                      const std::string& by) {
    // Matches on id alone, so acknowledging a page again overwrites the earlier time and name, and
    // an unknown id changes nothing without telling the caller.
    exec_bound(db, "UPDATE pages SET acknowledged = 1, acknowledged_at = ?, acknowledged_by = ? WHERE id = ?",
               timestamp, by, page_id);
}

// Looks at the page first so that the caller can tell a missing page from an acknowledged one. The
// check and the update are separate statements, so the check only holds for the update if both run
// in one transaction. Setting on_the_way_at also takes the page out of due_escalations.
on_my_way_result record_on_my_way(SQLite::Database& db, std::int64_t page_id, const std::string& by,
                                  const std::string& timestamp) {
    cached_statement q(db, "SELECT acknowledged FROM pages WHERE id = ?");
    q->bind(1, page_id);
    if (!q->executeStep()) return on_my_way_result::no_such_page;
    if (q->getColumn(0).getInt() != 0) return on_my_way_result::already_acknowledged;
    exec_bound(db, "UPDATE pages SET on_the_way_by = ?, on_the_way_at = ? WHERE id = ?", by, timestamp, page_id);
    return on_my_way_result::recorded;
}

void audit_on_my_way(SQLite::Database& db, std::int64_t page_id, const std::string& device_id,
                     const std::string& device_ip, const std::string& by, const std::string& timestamp) {
    exec_bound(db,
               "INSERT INTO audit_log (event, page_id, device_id, device_ip, note, created_at) "
               "VALUES ('ON_MY_WAY', ?, ?, ?, ?, ?)",
               page_id, device_id, device_ip, by, timestamp);
}

// The difference of two julianday values is in days, and times 1440 it is minutes: a page created
// at 10:00 and looked at with `now` 10:06 is about 6 minutes old, due for a type with 5 but not
// for one with 10. Types with a null escalate_after_minutes never escalate. A time julianday
// cannot parse gives null, which leaves the page out.
std::vector<due_escalation> due_escalations(SQLite::Database& db, const std::string& now) {
    // Runs on idx_pages_open: only open pages are looked at.
    cached_statement q(db,
                       "SELECT p.id, p.room_id, r.name, b.label, b.escalate_after_minutes FROM pages p "
                       "JOIN rooms r ON r.id = p.room_id JOIN button_types b ON b.id = p.button_type_id "
                       "WHERE p.acknowledged = 0 AND p.on_the_way_at IS NULL AND p.escalated_at IS NULL "
                       "AND b.escalate_after_minutes IS NOT NULL "
                       "AND (julianday(?1) - julianday(p.created_at)) * 1440.0 >= b.escalate_after_minutes "
                       "ORDER BY p.created_at, p.id");
    q->bind(1, now);
    std::vector<due_escalation> due;
    while (q->executeStep())
        due.push_back({q->getColumn(0).getInt64(), q->getColumn(1).getInt64(), q->getColumn(2).getString(),
                       q->getColumn(3).getString(), q->getColumn(4).getInt64()});
    return due;
}

// Repeats the open, unanswered and not yet escalated conditions inside the update, because a page
// may have been answered since due_escalations read it. A second call for the same page changes no
// row and returns false, so auditing only on true records an escalation once.
bool mark_escalated(SQLite::Database& db, std::int64_t page_id, const std::string& timestamp) {
    return exec_bound(db,
                      "UPDATE pages SET escalated_at = ? WHERE id = ? AND acknowledged = 0 "
                      "AND on_the_way_at IS NULL AND escalated_at IS NULL",
                      timestamp, page_id) > 0;
}

// Takes room and type from the earlier read instead of querying again; `minutes` is not recorded.
void audit_escalation(SQLite::Database& db, const due_escalation& page, const std::string& timestamp) {
    exec_bound(db,
               "INSERT INTO audit_log (event, room_id, room_name, page_id, note, created_at) "
               "VALUES ('ESCALATED', ?, ?, ?, ?, ?)",
               page.room_id, page.room, page.page_id, page.type, timestamp);
}

// Stores no room; the record leads to it only through page_id.
void audit_ack(SQLite::Database& db, std::int64_t page_id, const std::string& device_ip,
               const std::string& timestamp) {
    exec_bound(db, "INSERT INTO audit_log (event, page_id, device_ip, created_at) VALUES ('ACK', ?, ?, ?)",
               page_id, device_ip, timestamp);
}

}  // namespace bw::store
