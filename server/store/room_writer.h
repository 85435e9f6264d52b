#pragma once
// The writer of rooms, button types and pages: one lock for the process.
#include "server/store/db.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace bw::store {

/// Serialises every write of `rooms`, `button_types` or `pages` in this
/// process, from the timestamp and check before the write to the commit, so
/// that checks and writes never interleave. What a write hands on after its
/// commit (its events) leaves in commit order, after the lock is given back:
/// screens match pages to tiles by room name and end on the stored state.
class room_writer {
public:
    /// Runs once the writes committed before it have handed theirs on.
    using hand_off = std::function<void()>;

    /// One write: a connection, the lock and an IMMEDIATE transaction. The
    /// connection is taken (or opened) before the lock; commit() gives the
    /// lock back; going out of scope uncommitted rolls back.
    class write {
    public:
        write(const write&) = delete;
        write& operator=(const write&) = delete;

        SQLite::Database& db() { return conn_; }
        /// Commits, gives the lock back, then runs `then` in commit order
        /// (on this thread, or on the thread of a write committed earlier
        /// that is still handing on). Call at most once.
        void commit(hand_off then = {});

    private:
        friend class room_writer;
        write(room_writer& owner);

        room_writer& owner_;
        pooled_connection conn_;
        std::unique_lock<std::mutex> lock_;
        SQLite::Transaction tx_;
    };

    explicit room_writer(const database& db) : db_(db) {}
    room_writer(const room_writer&) = delete;
    room_writer& operator=(const room_writer&) = delete;

    /// Takes a connection, waits for the lock, then opens the write. Any thread.
    write begin() { return write(*this); }

private:
    /// Write lock held: the next commit's place in the hand-off order.
    std::uint64_t take_turn() { return next_turn_++; }
    /// Runs `then` at turn `turn`, and every later turn already waiting.
    void hand_on(std::uint64_t turn, hand_off then);

    const database& db_;
    std::mutex mutex_;                 // the write lock
    std::uint64_t next_turn_ = 0;      // guarded by mutex_
    std::mutex order_mutex_;           // guards the two below
    std::uint64_t turn_to_run_ = 0;
    std::map<std::uint64_t, hand_off> waiting_;
};

}  // namespace bw::store
