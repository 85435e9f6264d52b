#pragma once
// Writes the server's rooms and alert types to a backup file: both lists are
// read first, then the file is written beside its target and renamed into
// place, so a failed export never leaves a partial file under the chosen name.
#include "console/toolkit/api.h"
#include "console/workflows/backup_file.h"

#include <QObject>
#include <QString>

namespace console {

class BackupExport : public QObject {
    Q_OBJECT
public:
    /// Deletes itself after finished().
    BackupExport(QString path, QObject* parent);

    void start();

    /// Writes `bytes` to `path` through a temporary file in the same folder;
    /// empty on success, else the reason.
    static QString writeFile(const QString& path, const QByteArray& bytes);

signals:
    /// The closing message and its level ("ok" or "danger").
    void finished(const QString& message, const QString& level);

private:
    void receiveRooms(const ApiResult& reply);
    void receiveButtonTypes(const ApiResult& reply);
    void write();
    void finish(const QString& message, const QString& level);

    QString m_path;
    BackupFile m_file;
};

}  // namespace console
