#include "server/integrations/room_callbacks.h"

#include "server/store/rooms.h"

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

}  // namespace bw::integrations
