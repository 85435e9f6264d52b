#pragma once
// The backup file: the practice's rooms and alert (button) types as one JSON
// object with the keys version, exported_at, rooms and button_types.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

namespace console {

class BackupFile {
public:
    using json = nlohmann::ordered_json;

    json rooms = json::array();        // room rows as the server listed them
    json buttonTypes = json::array();  // button type rows as the server listed them
    QString exportedAt;                // "unknown" when the file has none

    /// A local time as YYYY-MM-DDTHH:MM:SS, with ".ffffff" unless the fraction is zero.
    static QString formatExportedAt(std::chrono::system_clock::time_point when);

    /// `exportedAt` in the local date and time format; anything that is not
    /// such a time ("unknown", a hand-edited text) as written.
    static QString localExportedAt(const QString& exportedAt);

    /// The file's bytes: 2-space indent, ": " separators, UTF-8 unescaped, no
    /// final newline. Throws nlohmann::json::exception on text that is not UTF-8.
    QByteArray serialize() const;

    /// Reads a file's bytes; on failure `error` holds the reason shown after
    /// "Could not read backup:", in plain words with the line where it went wrong.
    static std::optional<BackupFile> parse(const QByteArray& bytes, QString& error);
};

}  // namespace console
