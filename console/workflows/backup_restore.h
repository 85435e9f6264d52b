#pragma once
// Puts a backup's rooms and alert types back on the server, one request after
// another: check the server, factory reset, remove the listed rooms, create the
// file's rooms, remove the listed alert types, create (or update in place) the
// file's alert types.
#include "console/toolkit/api.h"
#include "console/workflows/backup_file.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace console {

class BackupRestore : public QObject {
    Q_OBJECT
public:
    /// Deletes itself after finished().
    BackupRestore(BackupFile file, QObject* parent);

    void start();

signals:
    /// How far the restore has got, while it runs.
    void progress(const QString& message);
    /// The closing message and its level ("ok", "warn" or "danger").
    void finished(const QString& message, const QString& level);

private:
    using json = BackupFile::json;
    using Next = std::function<void(const ApiResponse&)>;

    /// Sends one request; no answer ends the restore with a report of what was done.
    void send(const QString& method, const QString& path, std::optional<json> body, Next next);

    void checkServer();
    void resetDefaults();
    void listRooms();
    void removeRoom(std::size_t index);
    void createRoom(std::size_t index);
    void listButtonTypes();
    void removeButtonType(std::size_t index);
    void restoreButtonType(std::size_t index);
    void complete();

    void fail(const QString& message);
    void stopUnreachable();
    void finish(const QString& message, const QString& level);
    /// The steps confirmed by the server so far, for a restore that stopped early.
    QString doneSoFar() const;
    /// The listed button type of `label` that the server kept, or absent.
    std::optional<json> keptButtonType(const json& label) const;
    void addError(const QString& kind, const json& entry, const char* nameKey, const ApiResponse& reply);

    BackupFile m_file;
    QStringList m_errors;
    json m_listedRooms = json::array();
    json m_listedButtonTypes = json::array();
    json m_keptButtonTypes = json::array();  // listed ones the server would not remove
    bool m_changing = false;  // the first change has been sent
    bool m_resetDone = false;
    bool m_roomsListed = false;
    bool m_buttonTypesListed = false;
    int m_roomsRemoved = 0;
    int m_roomsTried = 0;
    int m_roomsRestored = 0;
    int m_buttonTypesRemoved = 0;
    int m_buttonTypesTried = 0;
    int m_buttonTypesRestored = 0;
};

}  // namespace console
