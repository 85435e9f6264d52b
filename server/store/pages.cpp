#include "server/store/pages.h"

namespace bw::store {

json recent_pages(SQLite::Database& db, std::int64_t limit) {
    SQLite::Statement q(db, "SELECT p.id AS id, r.name AS room, b.label AS type, b.color AS color, p.created_at, "
                            "p.acknowledged, p.acknowledged_at "
                            "FROM pages p JOIN rooms r ON r.id = p.room_id JOIN button_types b ON b.id = p.button_type_id "
                            "ORDER BY p.created_at DESC, p.id DESC LIMIT ?");
    // Negative limits, which SQLite reads as "no limit", and huge ones give the newest PAGE_LIST_LIMIT.
    q.bind(1, limit < 0 || limit > PAGE_LIST_LIMIT ? PAGE_LIST_LIMIT : limit);
    return rows_to_json(q);
}

bool any_page_stored(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT EXISTS(SELECT 1 FROM pages)");
    q.executeStep();
    return q.getColumn(0).getInt() != 0;
}

std::int64_t count_stored_pages(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT COUNT(*) FROM pages");
    q.executeStep();
    return q.getColumn(0).getInt64();
}

void delete_all_pages(SQLite::Database& db) { db.exec("DELETE FROM pages"); }

std::int64_t insert_page(SQLite::Database& db, std::int64_t room_id, std::int64_t button_type_id,
                         const std::string& timestamp) {
    exec_bound(db, "INSERT INTO pages (room_id, button_type_id, created_at) VALUES (?, ?, ?)",
               room_id, button_type_id, timestamp);
    return db.getLastInsertRowid();
}

void audit_page(SQLite::Database& db, std::int64_t room_id, const std::string& room_name, std::int64_t page_id,
                const std::string& device_ip, const std::string& note, const std::string& timestamp) {
    exec_bound(db,
               "INSERT INTO audit_log (event, room_id, room_name, page_id, device_ip, note, created_at) "
               "VALUES ('PAGE', ?, ?, ?, ?, ?, ?)",
               room_id, room_name, page_id, device_ip, note, timestamp);
}

void audit_bridge_page(SQLite::Database& db, std::int64_t room_id, const std::string& room_name,
                       std::int64_t page_id, const std::string& note, const std::string& timestamp) {
    exec_bound(db,
               "INSERT INTO audit_log (event, room_id, room_name, page_id, device_id, note, created_at) "
               "VALUES ('PAGE', ?, ?, ?, 'od_bridge', ?, ?)",
               room_id, room_name, page_id, note, timestamp);
}

void acknowledge_page(SQLite::Database& db, std::int64_t page_id, const std::string& timestamp) {
    exec_bound(db, "UPDATE pages SET acknowledged = 1, acknowledged_at = ? WHERE id = ?", timestamp, page_id);
}

void audit_ack(SQLite::Database& db, std::int64_t page_id, const std::string& device_ip,
               const std::string& timestamp) {
    exec_bound(db, "INSERT INTO audit_log (event, page_id, device_ip, created_at) VALUES ('ACK', ?, ?, ?)",
               page_id, device_ip, timestamp);
}

}  // namespace bw::store
