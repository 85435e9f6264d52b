#pragma once
// Reads the installation's admin key from the server's database file, with a
// 30-second cache shared by every thread of the console.
#include "server/common/mutex_lock.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace console {

class AdminKeyReader {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds cacheLifetime{30};

    /// `databasePath` empty: BELLWICK_DB, else bellwick.db in the install folder.
    explicit AdminKeyReader(Clock clock = std::chrono::steady_clock::now, QString databasePath = {});

    /// The key, from the cache when read less than 30 s ago; absent when the
    /// file is missing, unreadable or holds no key (an absent key is never cached).
    std::optional<QString> key() EXCLUDES(m_mutex);
    /// The cached key while it is fresh, without reading the file (cheap on any thread).
    std::optional<QString> cachedKey() EXCLUDES(m_mutex);
    /// Drops the cached key, so the next key() reads the file (a new database was chosen).
    void forget() EXCLUDES(m_mutex);

private:
    QString databasePath() const;
    bool cacheIsFresh() const REQUIRES(m_mutex);
    std::optional<QString> readFromFile() const;

    Clock m_clock;
    QString m_databasePath;
    bw::annotated_mutex m_mutex;  // guards the three cache fields together
    QString m_cachedKey GUARDED_BY(m_mutex);
    std::chrono::steady_clock::time_point m_readAt GUARDED_BY(m_mutex){};
    std::uint64_t m_forgotten GUARDED_BY(m_mutex) = 0;  // forget() calls so far: a read begun before one is not cached
};

/// The process-wide reader used by api().
AdminKeyReader& adminKeyReader();
/// The admin key text, or absent. May read the database file: call it off the UI thread.
std::optional<QString> getAdminKey();
/// Hands the admin key (or absent) to `use` on `context`'s thread, always later and never
/// inside this call: straight from the cache when it is fresh, else after the file was read
/// on the global thread pool, so the UI thread never waits on the file. Nothing runs when
/// `context` is destroyed first. Call it on `context`'s thread.
void withAdminKey(QObject* context, std::function<void(std::optional<QString>)> use);

}  // namespace console
