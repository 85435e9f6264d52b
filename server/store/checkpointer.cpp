#include "server/store/checkpointer.h"

#include <sqlite3.h>

namespace bw::store {

void checkpointer::watch(sqlite3* db) { sqlite3_wal_hook(db, &checkpointer::on_commit, this); }

int checkpointer::on_commit(void* self, sqlite3* db, const char* name, int wal_size) {
    if (wal_size < wal_pages) return SQLITE_OK;
    if (!static_cast<checkpointer*>(self)->request())
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

bool checkpointer::request() {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    wanted_ = true;
    wake_.notify_one();
    return true;
}

void checkpointer::start() {
    std::lock_guard lock(mutex_);
    if (running_) return;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void checkpointer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        running_ = false;
        wake_.notify_one();
    }
    thread_.join();
}

int checkpointer::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

void checkpointer::run() {
    // A connection learns that the file is in WAL mode when it first reads it.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db, "PRAGMA journal_mode", nullptr, nullptr, nullptr);
    }
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return wanted_ || !running_; });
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
