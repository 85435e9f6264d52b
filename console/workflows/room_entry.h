#pragma once
// One room as the room grid holds it, read from the server's room list.
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

#include <nlohmann/json.hpp>

namespace console {

struct RoomEntry {
    std::optional<qint64> id;  // absent when the server sent none
    QString name;              // trimmed; "Unnamed" for a blank name
    QString description;       // empty for absent or null
    QString color;             // "#" and six hexadecimal digits

    /// The room's three editable fields as a request body.
    nlohmann::ordered_json fields() const;
};

/// A JSON value as text: strings as they are, other scalars as JSON, null or absent empty.
QString jsonText(const nlohmann::ordered_json& object, const char* key);

/// Every object of `rooms` (a JSON array) as an entry, in order; other elements are skipped.
QList<RoomEntry> roomEntriesFrom(const nlohmann::ordered_json& rooms);

}  // namespace console
