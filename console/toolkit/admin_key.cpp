/*
 * Reads the admin key from an SQLite settings table and remembers it for a limited time. key()
 * tries the cache under the mutex, reads the file unlocked, then locks again to store the result,
 * while cachedKey() stops at the cache. withAdminKey() takes the cached key or starts a pool read,
 * and hands the result over through the context's event loop.
 */
#include "console/toolkit/admin_key.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace console {

AdminKeyReader::AdminKeyReader(Clock clock, QString databasePath)
    : m_clock(std::move(clock)), m_databasePath(std::move(databasePath)) {}

std::optional<QString> AdminKeyReader::key() {
    std::uint64_t forgottenBefore = 0;
    {
        bw::mutex_lock lock(m_mutex);
        if (cacheIsFresh()) return m_cachedKey;
        forgottenBefore = m_forgotten;
    }
    // The file is read outside the lock so a slow disk never holds up other
    // workers that could be served from the cache.
    auto fresh = readFromFile();
    if (!fresh) return std::nullopt;
    bw::mutex_lock lock(m_mutex);
    // If forget() raises the count from 3 to 4 during the read, the values differ and the cache
    // stays empty; this caller still gets the key it read.
    if (m_forgotten == forgottenBefore) {  // a key forgotten meanwhile stays forgotten
        m_cachedKey = *fresh;
        m_readAt = m_clock();
    }
    return fresh;
}

std::optional<QString> AdminKeyReader::cachedKey() {
    bw::mutex_lock lock(m_mutex);
    if (cacheIsFresh()) return m_cachedKey;
    return std::nullopt;
}

// An empty string means nothing is cached. The comparison is strict: a key stored at second 100 is
// served until just before 130.
bool AdminKeyReader::cacheIsFresh() const { return !m_cachedKey.isEmpty() && m_clock() - m_readAt < cacheLifetime; }

void AdminKeyReader::forget() {
    bw::mutex_lock lock(m_mutex);
    m_cachedKey.clear();
    m_readAt = {};
    // Counted even when the cache is already empty, because a read may be under way in another
    // thread.
    ++m_forgotten;
}

// The constructor's path wins, then the environment, then the folder. Without an application
// object the current directory stands in for the install folder.
QString AdminKeyReader::databasePath() const {
    if (!m_databasePath.isEmpty()) return m_databasePath;
    const QByteArray fromEnv = qgetenv("BELLWICK_DB");
    if (!fromEnv.isEmpty()) return QString::fromLocal8Bit(fromEnv);
    const QString installDir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir(installDir).filePath(QStringLiteral("bellwick.db"));
}

std::optional<QString> AdminKeyReader::readFromFile() const {
    const QString path = databasePath();
    if (!QFileInfo(path).isFile()) return std::nullopt;
    try {
        // Read-only mode neither creates nor changes the server's file.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query(db, "SELECT value FROM settings WHERE key='admin_api_key'");
        if (!query.executeStep()) return std::nullopt;
        const QString value = QString::fromStdString(query.getColumn(0).getString());
        if (value.isEmpty()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        // A missing table or a locked file gives the same absent result as a missing file.
        return std::nullopt;
    }
}

AdminKeyReader& adminKeyReader() {
    static AdminKeyReader reader;
    return reader;
}

std::optional<QString> getAdminKey() { return adminKeyReader().key(); }

void withAdminKey(QObject* context, std::function<void(std::optional<QString>)> use) {
    if (!context || !use) return;
    if (auto cached = adminKeyReader().cachedKey()) {
        QMetaObject::invokeMethod(
            context, [use = std::move(use), key = std::move(*cached)] { use(key); }, Qt::QueuedConnection);
        return;
    }
    // The continuation is queued to the context, so it is dropped with it; the
    // application waits for the pool's threads before it is destroyed.
    QtConcurrent::run(getAdminKey).then(context, std::move(use));
}

}  // namespace console
