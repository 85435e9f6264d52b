#pragma once
// The writer of rooms, button types and pages: one lock for the process.
#include "server/store/db.h"

#include <mutex>

namespace bw::store {

/// Serialises every write of `rooms`, `button_types` or `pages` in this
/// process, from the timestamp and check before the write to the broadcast
/// after the commit, so that checks and writes never interleave and events
/// leave in commit order (screens match pages to tiles by room name).
class room_writer {
public:
    /// One write: a connection, the lock and an IMMEDIATE transaction, given
    /// back in reverse order when it goes out of scope (rolled back unless
    /// committed); the connection is taken (or opened) before the lock and
    /// given back after it. Keep it until the write's events have been
    /// broadcast.
    class write {
    public:
        write(const write&) = delete;
        write& operator=(const write&) = delete;

        SQLite::Database& db() { return conn_; }
        void commit() { tx_.commit(); }

    private:
        friend class room_writer;
        write(std::mutex& m, const database& db);

        pooled_connection conn_;
        std::unique_lock<std::mutex> lock_;
        SQLite::Transaction tx_;
    };

    explicit room_writer(const database& db) : db_(db) {}
    room_writer(const room_writer&) = delete;
    room_writer& operator=(const room_writer&) = delete;

    /// Takes a connection, waits for the lock, then opens the write. Any thread.
    write begin() { return write(mutex_, db_); }

private:
    const database& db_;
    std::mutex mutex_;
};

}  // namespace bw::store
