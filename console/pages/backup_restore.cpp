/*
 * Replaces the server's rooms and button types with those of a backup, one request at a time: the
 * handler of each reply sends the next request. The path runs from a key check through a factory
 * reset, then removes and creates the rooms, then the button types, and ends in a closing message.
 * Flags and counters filled on the way let a run that stops halfway tell what was done. A refused
 * entry is noted and the run goes on, while a lost reply or an unreadable list ends it. Each end
 * passes through finish(), which reports and then disposes of the object.
 */
#include "console/pages/backup_restore.h"

#include <utility>

namespace console {

namespace {

// Caps the error lines of one message: of 8 refused entries the first 5 are shown, though m_errors
// holds them all.
constexpr int shownErrorLines = 5;

/// The body of a create request: the entry's `keys` that it has, in that order.
BackupFile::json bodyOf(const BackupFile::json& entry, std::initializer_list<const char*> keys) {
    // Keys outside the list are not sent, and a listed key the entry lacks stays out of the body
    // instead of going as null.
    BackupFile::json body = BackupFile::json::object();
    for (const char* key : keys) {
        const auto it = entry.find(key);
        if (it != entry.end()) body[key] = *it;
    }
    return body;
}

BackupFile::json roomBody(const BackupFile::json& entry) { return bodyOf(entry, {"name", "description", "color"}); }

BackupFile::json buttonTypeBody(const BackupFile::json& entry) {
    return bodyOf(entry, {"label", "color", "flash_speed", "sound_file", "icon", "escalate_after_minutes"});
}

// Gives an empty text for an absent key; a value that is not a string appears as its JSON, so the
// number 7 gives "7".
QString textOf(const BackupFile::json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

/// The server's list in `reply`, or absent when the body is not a JSON array of objects.
std::optional<BackupFile::json> listOf(const ApiResponse& reply) {
    // One row without an integer id rejects the whole list, which lets idPath() read the id
    // unchecked later. An empty array is a valid list.
    auto list = reply.json();
    if (!list || !list->is_array()) return std::nullopt;
    for (const auto& row : *list)
        if (!row.is_object() || !row.contains("id") || !row["id"].is_number_integer()) return std::nullopt;
    return list;
}

// The row must have passed listOf(). A row of "rooms" with id 7 gives "/rooms/7".
QString idPath(const char* collection, const BackupFile::json& row) {
    return QStringLiteral("/%1/%2").arg(QLatin1String(collection)).arg(row["id"].get<long long>());
}

// Judges the put as well as the post requests of restoreButtonType().
bool created(const ApiResponse& reply) { return reply.status == 200 || reply.status == 201; }

/// The first complaint of a refused body: "msg (field)".
QString firstComplaint(const BackupFile::json& detail) {
    // A detail of [{"loc": ["body", "color"], "msg": "bad value"}] gives "bad value (color)". Any
    // other shape gives an empty text, and refusal() then falls back to the status code.
    if (!detail.is_array() || detail.empty() || !detail[0].is_object()) return {};
    const auto& first = detail[0];
    if (!first.contains("msg") || !first["msg"].is_string()) return {};
    QString text = QString::fromStdString(first["msg"].get<std::string>());
    if (first.contains("loc") && first["loc"].is_array() && !first["loc"].empty() && first["loc"].back().is_string())
        text += QStringLiteral(" (%1)").arg(QString::fromStdString(first["loc"].back().get<std::string>()));
    return text;
}

/// Why the server did not create an entry, in words instead of its raw answer.
QString refusal(const ApiResponse& reply) {
    // The plain detail text comes first; the structured list is searched only when that is empty.
    QString why = reply.detail();
    if (why.isEmpty()) {
        if (const auto body = reply.json(); body && body->is_object() && body->contains("detail"))
            why = firstComplaint((*body)["detail"]);
    }
    if (why.isEmpty()) return QStringLiteral("The server refused it (HTTP %1)").arg(reply.status);
    return QStringLiteral("The server refused: %1").arg(why);
}

}  // namespace

// Must be created with new, because finish() ends in deleteLater().
BackupRestore::BackupRestore(BackupFile file, QObject* parent) : QObject(parent), m_file(std::move(file)) {}

void BackupRestore::start() { checkServer(); }

// Calls next for a reply of any status, so each handler has to judge the status itself. Without a
// reply next is not called, which ends the chain.
void BackupRestore::send(const QString& method, const QString& path, std::optional<json> body, Next next) {
    api(method, path, ApiOptions{std::move(body), {}}, this, [this, next = std::move(next)](ApiResult reply) {
        if (!reply) return stopUnreachable();
        next(*reply);
    });
}

// Nothing is changed until the server has answered and accepted the key: GET
// /users is a read-only operation that needs the admin key.
void BackupRestore::checkServer() {
    emit progress(QStringLiteral("Restoring… checking the server"));
    send(QStringLiteral("get"), QStringLiteral("/users"), std::nullopt, [this](const ApiResponse& reply) {
        // Only 200 leads on to the first changing request. m_changing is still false here, so
        // fail() adds no account of finished steps.
        if (reply.status == 200) return resetDefaults();
        if (reply.status == 401)
            return fail(QStringLiteral("Restore failed: the server refused the admin key. Nothing was changed."));
        const QString detail = reply.detail().isEmpty() ? QStringLiteral("HTTP %1").arg(reply.status) : reply.detail();
        fail(QStringLiteral("Restore failed: %1. Nothing was changed.").arg(detail));
    });
}

void BackupRestore::resetDefaults() {
    // Set before the request goes out, not on its reply: the server may have acted even if the
    // reply is lost, and from here on no message may say that nothing was changed.
    m_changing = true;
    emit progress(QStringLiteral("Restoring… factory reset"));
    // Refused while pages are stored; the removals below then do the work.
    send(QStringLiteral("post"), QStringLiteral("/admin/reset-defaults"), std::nullopt, [this](const ApiResponse& reply) {
        // Any other status is no reason to stop; it only keeps the reset out of doneSoFar().
        m_resetDone = reply.status == 204;
        listRooms();
    });
}

void BackupRestore::listRooms() {
    send(QStringLiteral("get"), QStringLiteral("/rooms"), std::nullopt, [this](const ApiResponse& reply) {
        // A refused list skips the removals and goes straight to creating. m_roomsListed then
        // stays false, so doneSoFar() names no removals.
        if (reply.status != 200) return createRoom(0);
        auto list = listOf(reply);
        if (!list) return fail(QStringLiteral("Restore error: the server's room list is not a list of rooms."));
        // Kept as a member because removeRoom() walks it by index across several replies.
        m_listedRooms = std::move(*list);
        m_roomsListed = true;
        removeRoom(0);
    });
}

// A loop spread over replies: with 2 listed rooms it runs for index 0, 1 and 2, and the last call
// moves on to createRoom(0). A refused removal leaves its room in place and only lowers the count.
void BackupRestore::removeRoom(std::size_t index) {
    if (index >= m_listedRooms.size()) return createRoom(0);
    emit progress(QStringLiteral("Restoring… removing room %1 of %2").arg(index + 1).arg(m_listedRooms.size()));
    send(QStringLiteral("delete"), idPath("rooms", m_listedRooms[index]), std::nullopt,
         [this, index](const ApiResponse& reply) {
             if (reply.status == 204) ++m_roomsRemoved;
             removeRoom(index + 1);
         });
}

void BackupRestore::createRoom(std::size_t index) {
    if (index >= m_file.rooms.size()) return listButtonTypes();
    emit progress(QStringLiteral("Restoring… room %1 of %2").arg(index + 1).arg(m_file.rooms.size()));
    // Counted before sending, so a run that breaks off at the first room still reports "0 of 4
    // rooms restored".
    ++m_roomsTried;
    const json& entry = m_file.rooms[index];
    send(QStringLiteral("post"), QStringLiteral("/rooms"), roomBody(entry), [this, index](const ApiResponse& reply) {
        if (created(reply))
            ++m_roomsRestored;
        else
            addError(QStringLiteral("Room"), m_file.rooms[index], "name", reply);
        createRoom(index + 1);
    });
}

void BackupRestore::listButtonTypes() {
    send(QStringLiteral("get"), QStringLiteral("/button-types"), std::nullopt, [this](const ApiResponse& reply) {
        // After a refused list no type counts as kept, so each entry of the backup is posted as
        // new.
        if (reply.status != 200) return restoreButtonType(0);
        auto list = listOf(reply);
        if (!list)
            return fail(QStringLiteral("Restore error: the server's alert type list is not a list of alert types."));
        m_listedButtonTypes = std::move(*list);
        m_buttonTypesListed = true;
        removeButtonType(0);
    });
}

void BackupRestore::removeButtonType(std::size_t index) {
    if (index >= m_listedButtonTypes.size()) return restoreButtonType(0);
    emit progress(
        QStringLiteral("Restoring… removing alert type %1 of %2").arg(index + 1).arg(m_listedButtonTypes.size()));
    send(QStringLiteral("delete"), idPath("button-types", m_listedButtonTypes[index]), std::nullopt,
         [this, index](const ApiResponse& reply) {
             // Stored pages keep a button type in use (409): it stays, and a
             // backup entry of its label updates it in place.
             if (reply.status == 204)
                 ++m_buttonTypesRemoved;
             else
                 m_keptButtonTypes.push_back(m_listedButtonTypes[index]);
             removeButtonType(index + 1);
         });
}

// Compares JSON values, so the label must match exactly, including case. The first match wins.
std::optional<BackupFile::json> BackupRestore::keptButtonType(const json& label) const {
    for (const auto& kept : m_keptButtonTypes)
        if (kept.contains("label") && kept["label"] == label) return kept;
    return std::nullopt;
}

void BackupRestore::restoreButtonType(std::size_t index) {
    if (index >= m_file.buttonTypes.size()) return complete();
    emit progress(QStringLiteral("Restoring… alert type %1 of %2").arg(index + 1).arg(m_file.buttonTypes.size()));
    ++m_buttonTypesTried;
    const json& entry = m_file.buttonTypes[index];
    // If the type "Help" with id 3 could not be removed, the backup's "Help" goes as put to
    // "/button-types/3"; an entry without such a match goes as post to "/button-types".
    const auto kept = entry.contains("label") ? keptButtonType(entry["label"]) : std::nullopt;
    const QString method = kept ? QStringLiteral("put") : QStringLiteral("post");
    const QString path = kept ? idPath("button-types", *kept) : QStringLiteral("/button-types");
    send(method, path, buttonTypeBody(entry), [this, index](const ApiResponse& reply) {
        if (created(reply))
            ++m_buttonTypesRestored;
        else
            addError(QStringLiteral("Alert"), m_file.buttonTypes[index], "label", reply);
        restoreButtonType(index + 1);
    });
}

void BackupRestore::addError(const QString& kind, const json& entry, const char* nameKey, const ApiResponse& reply) {
    m_errors << QStringLiteral("%1 '%2': %3").arg(kind, textOf(entry, nameKey), refusal(reply));
}

// Reached once each entry has been tried. Without errors the sizes of the file's lists equal the
// restored counts, as each refused entry would have left a line in m_errors.
void BackupRestore::complete() {
    if (!m_errors.isEmpty())
        return finish(QStringLiteral("Restore completed with some errors:\n") +
                          m_errors.mid(0, shownErrorLines).join(QLatin1Char('\n')),
                      QStringLiteral("warn"));
    finish(QStringLiteral("Restore complete — %1 rooms + %2 alert types loaded.")
               .arg(m_file.rooms.size())
               .arg(m_file.buttonTypes.size()),
           QStringLiteral("ok"));
}

// Names a step only once it was confirmed or begun, for example "2 of 3 rooms removed; 1 of 4
// rooms restored", followed by the first refused entries.
QString BackupRestore::doneSoFar() const {
    QStringList done;
    if (m_resetDone) done << QStringLiteral("factory defaults restored");
    if (m_roomsListed) done << QStringLiteral("%1 of %2 rooms removed").arg(m_roomsRemoved).arg(m_listedRooms.size());
    if (m_roomsTried > 0)
        done << QStringLiteral("%1 of %2 rooms restored").arg(m_roomsRestored).arg(m_file.rooms.size());
    if (m_buttonTypesListed)
        done << QStringLiteral("%1 of %2 alert types removed").arg(m_buttonTypesRemoved).arg(m_listedButtonTypes.size());
    if (m_buttonTypesTried > 0)
        done << QStringLiteral("%1 of %2 alert types restored").arg(m_buttonTypesRestored).arg(m_file.buttonTypes.size());
    QString text = done.isEmpty() ? QStringLiteral("Done before it stopped: nothing confirmed.")
                                  : QStringLiteral("Done before it stopped: %1.").arg(done.join(QStringLiteral("; ")));
    if (!m_errors.isEmpty()) text += QLatin1Char('\n') + m_errors.mid(0, shownErrorLines).join(QLatin1Char('\n'));
    return text;
}

// The only way out when no reply comes; m_changing decides which of the two messages is true.
void BackupRestore::stopUnreachable() {
    if (!m_changing) return fail(QStringLiteral("Restore failed: could not reach server. Nothing was changed."));
    fail(QStringLiteral("Restore stopped: the server stopped answering."));
}

void BackupRestore::fail(const QString& message) {
    finish(m_changing ? message + QLatin1Char('\n') + doneSoFar() : message, QStringLiteral("danger"));
}

// Deletion is deferred because this runs inside a reply handler of the same object, which still
// has to return. Listeners get the signal while the object is alive.
void BackupRestore::finish(const QString& message, const QString& level) {
    emit finished(message, level);
    deleteLater();
}

}  // namespace console
