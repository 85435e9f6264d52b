#include "server/store/checkpointer.h"

#include <sqlite3.h>

namespace bw::store {

void checkpointer::watch(sqlite3* db) { sqlite3_wal_hook(db, &checkpointer::on_commit, this); }

int checkpointer::on_commit(void* self, sqlite3* db, const char* name, int wal_size) {
    auto* c = static_cast<checkpointer*>(self);
    // The log only starts again from its beginning when a writer finds it all
    // copied back, which a steady stream of commits beside the thread's
    // checkpoints rarely allows: a log that grew long anyway is checkpointed
    // by the commit itself, as SQLite would, so the next commit starts it again.
    if (wal_size >= catch_up_pages || (c->due(wal_size) && !c->request()))
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

bool checkpointer::due(int wal_size) {
    mutex_lock lock(mutex_);
    if (wal_size < pages_at_last_) pages_at_last_ = 0;  // the log started again from its beginning
    if (wal_size < wal_pages || wal_size == pages_at_last_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (wal_size - pages_at_last_ < wal_pages && now - last_due_ < cadence) return false;
    pages_at_last_ = wal_size;
    last_due_ = now;
    return true;
}

bool checkpointer::request() {
    mutex_lock lock(mutex_);
    if (!running_) return false;
    wanted_ = true;
    wake_.notify_one();
    return true;
}

void checkpointer::start() {
    mutex_lock life(lifecycle_);
    {
        mutex_lock lock(mutex_);
        if (running_) return;
        running_ = true;
    }
    thread_ = std::thread([this] { run(); });
}

void checkpointer::stop() {
    mutex_lock life(lifecycle_);
    {
        mutex_lock lock(mutex_);
        if (!running_) return;
        running_ = false;
        wake_.notify_one();
    }
    thread_.join();
}

int checkpointer::runs() const {
    mutex_lock lock(mutex_);
    return runs_;
}

void checkpointer::run() {
    // A connection learns that the file is in WAL mode when it first reads it.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db, "PRAGMA journal_mode", nullptr, nullptr, nullptr);
    }
    mutex_lock lock(mutex_);
    while (true) {
        while (!wanted_ && running_) lock.wait(wake_);
        if (!running_) break;
        wanted_ = false;
        lock.unlock();
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        ++runs_;
    }
    lock.unlock();
    sqlite3_close(db);
}

}  // namespace bw::store
