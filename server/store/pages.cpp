#include "server/store/pages.h"

namespace bw::store {

json recent_pages(SQLite::Database& db, std::int64_t limit) {
    SQLite::Statement q(db, "SELECT p.id AS id, r.name AS room, b.label AS type, b.color AS color, p.created_at, "
                            "p.acknowledged, p.acknowledged_at "
                            "FROM pages p JOIN rooms r ON r.id = p.room_id JOIN button_types b ON b.id = p.button_type_id "
                            "ORDER BY p.created_at DESC, p.id DESC LIMIT ?");
    q.bind(1, limit);
    return rows_to_json(q);
}

bool any_page_stored(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT EXISTS(SELECT 1 FROM pages)");
    q.executeStep();
    return q.getColumn(0).getInt() != 0;
}

std::int64_t insert_page(SQLite::Database& db, std::int64_t room_id, std::int64_t button_type_id,
                         const std::string& timestamp) {
    SQLite::Statement ins(db, "INSERT INTO pages (room_id, button_type_id, created_at) VALUES (?, ?, ?)");
    ins.bind(1, room_id);
    ins.bind(2, button_type_id);
    ins.bind(3, timestamp);
    ins.exec();
    return db.getLastInsertRowid();
}

void audit_page(SQLite::Database& db, std::int64_t room_id, const std::string& room_name, std::int64_t page_id,
                const std::string& device_ip, const std::string& note, const std::string& timestamp) {
    SQLite::Statement audit(db, "INSERT INTO audit_log (event, room_id, room_name, page_id, device_ip, note, created_at) "
                                "VALUES ('PAGE', ?, ?, ?, ?, ?, ?)");
    audit.bind(1, room_id);
    audit.bind(2, room_name);
    audit.bind(3, page_id);
    audit.bind(4, device_ip);
    audit.bind(5, note);
    audit.bind(6, timestamp);
    audit.exec();
}

void acknowledge_page(SQLite::Database& db, std::int64_t page_id, const std::string& timestamp) {
    SQLite::Statement up(db, "UPDATE pages SET acknowledged = 1, acknowledged_at = ? WHERE id = ?");
    up.bind(1, timestamp);
    up.bind(2, page_id);
    up.exec();
}

void audit_ack(SQLite::Database& db, std::int64_t page_id, const std::string& device_ip,
               const std::string& timestamp) {
    SQLite::Statement audit(db, "INSERT INTO audit_log (event, page_id, device_ip, created_at) VALUES ('ACK', ?, ?, ?)");
    audit.bind(1, page_id);
    audit.bind(2, device_ip);
    audit.bind(3, timestamp);
    audit.exec();
}

}  // namespace bw::store
