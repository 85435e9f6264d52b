#pragma once
// Moves WAL checkpoints off the writers' path while the server runs.
#include <chrono>
#include "server/common/mutex_lock.h"

#include <condition_variable>
#include <filesystem>
#include <thread>

struct sqlite3;

namespace bw::store {

/// SQLite checkpoints the write-ahead log inside the commit that makes it
/// reach 1000 pages, and that commit (with the request waiting for it) then
/// also pays for copying the pages back and syncing the file. Every
/// connection reports its commits here instead. While started, a thread of
/// its own runs passive checkpoints (which never block readers or writers)
/// on a cadence: once the log has reached `wal_pages`, then after every
/// `wal_pages` new pages or `cadence` with new pages, whichever comes first,
/// so a long log costs one sync per cadence, not one per commit. Only a log
/// that grew past `catch_up_pages` regardless is checkpointed by the commit
/// itself, so that it starts again from its beginning. While stopped, the
/// committing connection checkpoints on the same cadence.
class checkpointer {
public:
    static constexpr int wal_pages = 1000;  // SQLite's own threshold
    static constexpr std::chrono::seconds cadence{1};
    static constexpr int catch_up_pages = 4 * wal_pages;  // longer: the commit checkpoints itself

    explicit checkpointer(std::filesystem::path path) : path_(std::move(path)) {}
    ~checkpointer() { stop(); }
    checkpointer(const checkpointer&) = delete;
    checkpointer& operator=(const checkpointer&) = delete;

    /// Reports the commits of `db` to this checkpointer.
    void watch(sqlite3* db);
    /// Starts the checkpoint thread; idempotent.
    void start() EXCLUDES(lifecycle_, mutex_);
    /// Stops it after any checkpoint under way; idempotent.
    void stop() EXCLUDES(lifecycle_, mutex_);
    /// Checkpoints run so far by the thread (for tests).
    int runs() const EXCLUDES(mutex_);

private:
    static int on_commit(void* self, sqlite3* db, const char* name, int wal_size);
    /// A commit left the log `wal_size` pages long: is a checkpoint due?
    bool due(int wal_size) EXCLUDES(mutex_);
    bool request() EXCLUDES(mutex_);
    void run() EXCLUDES(mutex_);

    const std::filesystem::path path_;
    annotated_mutex lifecycle_ ACQUIRED_BEFORE(mutex_);  // held through start() and stop(): one thread at a time
    mutable annotated_mutex mutex_;
    std::condition_variable wake_;
    bool running_ GUARDED_BY(mutex_) = false;
    bool wanted_ GUARDED_BY(mutex_) = false;
    int runs_ GUARDED_BY(mutex_) = 0;
    int pages_at_last_ GUARDED_BY(mutex_) = 0;
    std::chrono::steady_clock::time_point last_due_ GUARDED_BY(mutex_){};
    std::thread thread_ GUARDED_BY(lifecycle_);
};

}  // namespace bw::store
