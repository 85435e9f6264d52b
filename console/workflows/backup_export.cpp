/*
 * Fetches two lists in turn, gathers them in m_file and writes them out on a worker thread. Each
 * step starts the next from its reply, so nothing touches the disk until both lists have arrived
 * and passed their checks. Every ending, good or bad, goes through finish(), which reports once
 * and schedules the object's deletion; an export therefore serves for a single start().
 */
#include "console/workflows/backup_export.h"

#include "console/toolkit/ui_thread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include <chrono>
#include <thread>
#include <utility>

namespace console {

namespace {

const QString unreachable = QStringLiteral("Export failed: could not reach server.");

// Absent both when the body does not parse and when it parses to something other than an array, so
// the callers report the two cases alike.
std::optional<BackupFile::json> arrayOf(const ApiResponse& reply) {
    auto list = reply.json();
    if (!list || !list->is_array()) return std::nullopt;
    return list;
}

}  // namespace

BackupExport::BackupExport(QString path, QObject* parent) : QObject(parent), m_path(std::move(path)) {}

void BackupExport::start() {
    api(QStringLiteral("get"), QStringLiteral("/rooms"), {}, this, [this](ApiResult reply) { receiveRooms(reply); });
}

void BackupExport::receiveRooms(const ApiResult& reply) {
    // No reply at all and any status but 200 end with the same message.
    if (!reply || reply->status != 200) return finish(unreachable, QStringLiteral("danger"));
    auto rooms = arrayOf(*reply);
    if (!rooms) return finish(QStringLiteral("Export error: the room list is not JSON."), QStringLiteral("danger"));
    m_file.rooms = std::move(*rooms);
    api(QStringLiteral("get"), QStringLiteral("/button-types"), {}, this,
        [this](ApiResult next) { receiveButtonTypes(next); });
}

void BackupExport::receiveButtonTypes(const ApiResult& reply) {
    if (!reply || reply->status != 200) return finish(unreachable, QStringLiteral("danger"));
    auto buttonTypes = arrayOf(*reply);
    if (!buttonTypes)
        return finish(QStringLiteral("Export error: the alert type list is not JSON."), QStringLiteral("danger"));
    m_file.buttonTypes = std::move(*buttonTypes);
    write();
}

void BackupExport::write() {
    m_file.exportedAt = BackupFile::formatExportedAt(std::chrono::system_clock::now());
    QByteArray bytes;
    try {
        // Serialized here, before the thread starts, so that an exception becomes a message; one
        // escaping the worker would end the program.
        bytes = m_file.serialize();
    } catch (const BackupFile::json::exception& e) {
        return finish(QStringLiteral("Export error: %1").arg(QString::fromUtf8(e.what())), QStringLiteral("danger"));
    }
    // Composed now because the worker must not read the members. The path goes in last: a "%1" or
    // "%2" in a file name would otherwise be filled by a later arg().
    const QString message = QStringLiteral("Exported %1 rooms + %2 alert types → %3")
                                .arg(m_file.rooms.size())
                                .arg(m_file.buttonTypes.size())
                                .arg(m_path);
    // The file may sit on a slow share: write it off the UI thread. The worker
    // only hands the weak pointer back; it is looked at on the UI thread.
    std::thread([self = QPointer<BackupExport>(this), path = m_path, bytes = std::move(bytes), message] {
        const QString error = writeFile(path, bytes);
        // Posted to the application object rather than to the export, which may be gone by now.
        after(0, QCoreApplication::instance(), [self, error, message] {
            // If the export was deleted meanwhile, the file is still written but nothing is
            // reported.
            if (!self) return;
            if (error.isEmpty())
                self->finish(message, QStringLiteral("ok"));
            else
                self->finish(QStringLiteral("Export error: %1").arg(error), QStringLiteral("danger"));
        });
    }).detach();
}

QString BackupExport::writeFile(const QString& path, const QByteArray& bytes) {
    // Tested first so that a folder gets its own explanation instead of a general failure to open.
    if (QFileInfo(path).isDir()) return QStringLiteral("a folder already has that name; choose another name.");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("the file could not be created; check that the folder exists and that you may write there.");
    // write() returns -1 on an error or a smaller count when cut short; both differ from the size.
    // Cancelling leaves an existing file under that name untouched.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return QStringLiteral("the file could not be written completely; check the free space on the disk.");
    }
    // The temporary file replaces the target only here, so an earlier backup stays intact until
    // this succeeds.
    if (!file.commit())
        return QStringLiteral("the file could not be saved under that name; check that you may replace it.");
    return {};
}

void BackupExport::finish(const QString& message, const QString& level) {
    // Emitted before the deletion is scheduled, and deletion waits for the event loop, so slots
    // and the calling method still work on a live object.
    emit finished(message, level);
    deleteLater();
}

}  // namespace console
