/*
 * Carries out the plug-in's room, note, settings and page requests against the store and shapes
 * the results as JSON. The two reads take the database object, while the two writes work on a
 * connection the caller passes in and do not commit, so the caller's transaction decides whether
 * they last. Each write returns the event describing it.
 */
#include "server/integrations/room_callbacks.h"

#include "server/api/paging_events.h"
#include "server/store/button_types.h"
#include "server/store/pages.h"
#include "server/store/rooms.h"
#include "server/store/settings.h"

#include <stdexcept>

namespace bw::integrations {

// The failure is swallowed, so a caller cannot tell an unreadable database from one without active
// rooms.
json get_all_rooms_sync(const store::database& db) {
    try {
        auto conn = db.get_db();
        return store::pick_columns(store::active_rooms(conn), {"id", "name", "description", "color"});
    } catch (...) {
        return json::array();
    }
}

std::optional<json> store_room_note(SQLite::Database& db, std::int64_t room_id, const std::string& note) {
    const auto row = store::set_room_note(db, room_id, note);
    if (!row) return std::nullopt;
    // Null, non-text and empty columns all take the fallback: a room whose status is null is
    // announced as "available".
    const auto text_or = [&row](const char* column, const char* fallback) {
        const json& value = (*row)[column];
        const std::string s = value.is_string() ? value.get<std::string>() : std::string();
        return s.empty() ? std::string(fallback) : s;
    };
    return json{{"event", "ROOM_UPDATE"},
                {"room_id", (*row)["id"]},
                {"room_name", (*row)["name"]},
                {"sticky_note", text_or("sticky_note", "")},
                {"status", text_or("status", "available")}};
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
    // Both lookups come before the first write, so returning a reason leaves the caller's
    // transaction unchanged.
    const auto room_name = store::active_room_name(db, room_id);
    if (!room_name) return "no active room with id " + std::to_string(room_id);
    const auto type = store::button_type_labelled(db, label);
    if (!type) return "no button type labelled \"" + label + "\"";
    // The page goes in first because the audit row and the event carry its new id; all three share
    // one timestamp.
    const std::int64_t page_id = store::insert_page(db, room_id, type->id, timestamp);
    store::audit_bridge_page(db, room_id, *room_name, page_id, label, timestamp);
    return api::events::page(page_id, *room_name, type->look, timestamp);
}

}  // namespace bw::integrations
