#pragma once
// The writer of rooms, button types and pages: one lock for the process, and
// one commit for the writes that queue behind each other.
#include "server/store/db.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace bw::store {

/// Serialises every write of `rooms`, `button_types` or `pages` in this
/// process, from the timestamp and check before the write to its end, so
/// that checks and writes never interleave. A write that waited for the lock
/// goes on in the transaction of the write before it, in a savepoint of its
/// own, and the last write of such a run commits for all of them: while
/// writes come faster than commits, a run of them costs one commit. A write
/// answers only once its run is committed. What a write hands on after its
/// commit (its events) leaves in commit order, after the lock is given back:
/// screens match pages to tiles by room name and end on the stored state.
class room_writer {
    struct run;  // one transaction and the writes it holds

public:
    /// Runs once the writes committed before it have handed theirs on.
    using hand_off = std::function<void()>;

    /// One write: the lock, the writer's connection (kept from one write to
    /// the next, so its cache stays valid) and a savepoint in the run's
    /// IMMEDIATE transaction. Going out of scope uncommitted rolls back this
    /// write's changes only.
    class write {
    public:
        write(const write&) = delete;
        write& operator=(const write&) = delete;
        ~write();

        /// The connection, until commit().
        SQLite::Database& db();
        /// Keeps this write's changes and gives the lock back; returns once
        /// they are committed (by this write, or by a later one of its run).
        /// `then` runs in commit order, on the thread of the write that ended
        /// the run or, while an earlier write is still handing on, on that
        /// one's thread. Throws the commit's failure, with the changes gone.
        /// Call at most once.
        void commit(hand_off then = {});

    private:
        friend class room_writer;
        explicit write(room_writer& owner);
        /// Lock held: gives the lock back, leaving the transaction open for
        /// the next write when one waits, else ending it. The run left.
        std::shared_ptr<run> leave();

        room_writer& owner_;
        std::unique_lock<std::mutex> lock_;
        std::shared_ptr<run> run_;  // until the write leaves its run
    };

    explicit room_writer(const database& db) : db_(db) {}
    room_writer(const room_writer&) = delete;
    room_writer& operator=(const room_writer&) = delete;

    /// Waits for the lock, then opens the write (and the run's transaction
    /// when none is open). Any thread.
    write begin() { return write(*this); }
    /// Writes waiting for the lock now. Any thread.
    std::size_t queued() const { return queued_.load(); }

private:
    /// At most this many writes share one commit, so the first of a run
    /// waits for a bounded number of others.
    static constexpr std::size_t most_per_run = 32;

    /// Write lock held: the next commit's place in the hand-off order.
    std::uint64_t take_turn() { return next_turn_++; }
    /// Runs `then` at turn `turn`, and every later turn already waiting.
    void hand_on(std::uint64_t turn, hand_off then);
    /// Write lock held: commits or rolls back the run's transaction.
    static void end_transaction(run& r, bool lost);
    /// After the run ended: hands on what it kept and wakes its writes.
    void announce(run& r);

    const database& db_;
    std::mutex mutex_;                    // the write lock
    std::atomic<std::size_t> queued_{0};  // writes waiting for the lock
    std::shared_ptr<run> open_;           // guarded by mutex_: the run the next write joins
    std::uint64_t next_turn_ = 0;         // guarded by mutex_
    std::mutex order_mutex_;              // guards the two below
    std::uint64_t turn_to_run_ = 0;
    std::map<std::uint64_t, hand_off> waiting_;
};

}  // namespace bw::store
