#pragma once
// Moves WAL checkpoints off the writers' path while the server runs.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

struct sqlite3;

namespace bw::store {

/// SQLite checkpoints the write-ahead log inside the commit that makes it
/// reach 1000 pages, and that commit (with the request waiting for it) then
/// also pays for copying the pages back and syncing the file. Every
/// connection reports its commits here instead: while started, a thread of
/// its own runs a passive checkpoint (which never blocks readers or
/// writers); while stopped, the committing connection checkpoints as SQLite
/// would.
class checkpointer {
public:
    static constexpr int wal_pages = 1000;  // SQLite's own threshold

    explicit checkpointer(std::filesystem::path path) : path_(std::move(path)) {}
    ~checkpointer() { stop(); }
    checkpointer(const checkpointer&) = delete;
    checkpointer& operator=(const checkpointer&) = delete;

    /// Reports the commits of `db` to this checkpointer.
    void watch(sqlite3* db);
    /// Starts the checkpoint thread; idempotent.
    void start();
    /// Stops it after any checkpoint under way; idempotent.
    void stop();
    /// Checkpoints run so far by the thread (for tests).
    int runs() const;

private:
    static int on_commit(void* self, sqlite3* db, const char* name, int wal_size);
    bool request();
    void run();

    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;  // guarded by mutex_
    bool wanted_ = false;   // guarded by mutex_
    int runs_ = 0;          // guarded by mutex_
    std::thread thread_;
};

}  // namespace bw::store
