/*
 * Turns the server's JSON room list into entries for the grid, and an entry back into JSON for
 * saving. Each room's text fields pass through jsonText, which absorbs missing, null and
 * non-string values, so an odd field does not cost the room its place in the list.
 */
#include "console/workflows/room_entry.h"

#include "console/workflows/room_colors.h"

namespace console {

using json = nlohmann::ordered_json;

json RoomEntry::fields() const {
    return json{{"name", name.toStdString()},
                {"description", description.toStdString()},
                {"color", color.toStdString()}};
}

QString jsonText(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

namespace {

// Only a JSON integer counts: 7 gives an id, while "7" or 7.0 gives none and the entry is still
// listed without one.
std::optional<qint64> roomId(const json& room) {
    const auto it = room.find("id");
    if (it == room.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
}

RoomEntry entryFrom(const json& room) {
    RoomEntry entry;
    entry.id = roomId(room);
    entry.name = jsonText(room, "name").trimmed();
    if (entry.name.isEmpty()) entry.name = QStringLiteral("Unnamed");
    entry.description = jsonText(room, "description");
    entry.color = safeHexColor(jsonText(room, "color"));
    return entry;
}

}  // namespace

QList<RoomEntry> roomEntriesFrom(const json& rooms) {
    QList<RoomEntry> entries;
    if (!rooms.is_array()) return entries;
    for (const auto& room : rooms)
        if (room.is_object()) entries.append(entryFrom(room));
    return entries;
}

}  // namespace console
