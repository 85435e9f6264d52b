#include "server/integrations/room_callbacks.h"

#include "server/api/paging_events.h"
#include "server/store/rooms.h"
#include "server/store/settings.h"

#include <stdexcept>

namespace bw::integrations {

json get_all_rooms_sync(const store::database& db) {
    try {
        auto conn = db.get_db();
        return store::pick_columns(store::active_rooms(conn), {"id", "name", "description", "color"});
    } catch (...) {
        return json::array();
    }
}

std::optional<json> store_room_note(const store::database& db, std::int64_t room_id, const std::string& note) {
    auto conn = db.get_db();
    SQLite::Transaction tx(conn, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement update(conn, "UPDATE rooms SET sticky_note = ? WHERE id = ?");
    update.bind(1, note);
    update.bind(2, static_cast<std::int64_t>(room_id));
    update.exec();
    tx.commit();
    SQLite::Statement q(conn, "SELECT id, name, status, sticky_note FROM rooms WHERE id = ?");
    q.bind(1, static_cast<std::int64_t>(room_id));
    if (!q.executeStep()) return std::nullopt;
    const auto text_or = [&](int column, const char* fallback) {
        const auto value = q.getColumn(column);
        const std::string s = value.isNull() ? std::string() : value.getString();
        return s.empty() ? std::string(fallback) : s;
    };
    return json{{"event", "ROOM_UPDATE"},
                {"room_id", q.getColumn(0).getInt64()},
                {"room_name", q.getColumn(1).getString()},
                {"sticky_note", text_or(3, "")},
                {"status", text_or(2, "available")}};
}

json plugin_settings(const store::database& db, const store::secret_box& secrets) {
    json rows = json::object();
    for (const auto& [key, value] : store::bridge_settings(db)) rows[key] = value;
    if (rows.contains("od_password")) {
        const auto plain = secrets.open(rows["od_password"].get<std::string>());
        if (!plain)
            throw std::runtime_error("The stored Open Dental password cannot be decrypted; save the settings again.");
        rows["od_password"] = *plain;
    }
    return rows;
}

std::variant<json, std::string> store_plugin_page(SQLite::Database& db, std::int64_t room_id,
                                                  const std::string& label, const std::string& timestamp) {
    const auto room_name = store::active_room_name(db, room_id);
    if (!room_name) return "no active room with id " + std::to_string(room_id);
    SQLite::Statement type(db, "SELECT id, color, flash_speed, sound_file FROM button_types WHERE label = ? "
                               "ORDER BY id LIMIT 1");
    type.bind(1, label);
    if (!type.executeStep()) return "no button type labelled \"" + label + "\"";
    const std::int64_t button_type_id = type.getColumn(0).getInt64();
    const api::events::page_look look{label, type.getColumn(1).getString(), type.getColumn(2).getString(),
                                      type.getColumn(3).getString()};
    SQLite::Statement page(db, "INSERT INTO pages (room_id, button_type_id, created_at) VALUES (?, ?, ?)");
    page.bind(1, room_id);
    page.bind(2, button_type_id);
    page.bind(3, timestamp);
    page.exec();
    const std::int64_t page_id = db.getLastInsertRowid();
    SQLite::Statement audit(db, "INSERT INTO audit_log (event, room_id, room_name, page_id, device_id, note, "
                                "created_at) VALUES ('PAGE', ?, ?, ?, 'od_bridge', ?, ?)");
    audit.bind(1, room_id);
    audit.bind(2, *room_name);
    audit.bind(3, page_id);
    audit.bind(4, label);
    audit.bind(5, timestamp);
    audit.exec();
    return api::events::page(page_id, *room_name, look, timestamp);
}

}  // namespace bw::integrations
