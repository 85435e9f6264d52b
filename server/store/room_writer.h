#pragma once
// The writer of rooms, button types and pages: one write at a time for the
// process, and one commit for the writes that queue behind each other.
#include "server/store/db.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace bw::store {

/// Serialises every write of `rooms`, `button_types` or `pages` in this
/// process, from the timestamp and check before the write to its end, so
/// that checks and writes never interleave. Writes that arrive while one
/// runs queue, and whoever starts a run runs them too, one after another in
/// the run's IMMEDIATE transaction, each in a savepoint of its own, and
/// commits them together: while writes come faster than commits, a run of
/// them costs one commit and no thread hand-off between them. A write
/// answers only once its run is committed. What a write hands on after its
/// commit (its events) leaves in commit order, after the next run may have
/// begun: screens match pages to tiles by room name and end on the stored
/// state.
class room_writer {
public:
    /// Runs once the writes committed before it have handed theirs on.
    using hand_off = std::function<void()>;

    /// What the work of one write gets: the writer's connection (kept from
    /// one write to the next, so its cache stays valid) inside the write's
    /// savepoint. Work that returns without keep() leaves nothing behind.
    class write {
    public:
        write(const write&) = delete;
        write& operator=(const write&) = delete;

        SQLite::Database& db() { return db_; }
        /// Keeps this write's changes; `then` runs once they are committed,
        /// in commit order, on the thread of this write's run or of an
        /// earlier run still handing on.
        void keep(hand_off then = {}) {
            kept_ = true;
            then_ = std::move(then);
        }

    private:
        friend class room_writer;
        explicit write(SQLite::Database& db) : db_(db) {}

        SQLite::Database& db_;
        bool kept_ = false;
        hand_off then_;
    };

    explicit room_writer(const database& db) : db_(db) {}
    room_writer(const room_writer&) = delete;
    room_writer& operator=(const room_writer&) = delete;

    /// Runs `work(write&)` as one write, maybe on the thread of an earlier
    /// write of its run, and returns what it returned once the run is
    /// committed. Throws what `work` threw (its changes gone), or the
    /// commit's failure when it kept them. Any thread; never from a work or
    /// hand-off.
    template <class Work>
    std::invoke_result_t<Work&, write&> apply(Work&& work);

    /// Writes waiting for a run to take them now. Any thread.
    std::size_t queued() const;

private:
    struct request;  // one write waiting for, or done by, a run
    struct run;      // the writes of one transaction

    /// At most this many writes share one commit, so the first of a run
    /// waits for a bounded number of others.
    static constexpr std::size_t most_per_run = 32;

    /// Queues `work` and waits until a run did it: this thread's own run
    /// when none is running or the lead is passed to it.
    void perform(const std::function<void(write&)>& work);
    /// Runs the writes waiting now, this thread's first, commits them,
    /// passes the lead on, then hands on and wakes the writes of the run.
    void lead_run();
    /// The next waiting write for a run that holds `taken` writes, if any.
    std::shared_ptr<request> take_next(std::size_t taken);
    /// Runs one write in its savepoint of the run's transaction.
    void run_one(run& r, request& w);
    /// Commits what the run kept (or rolls back a run that kept nothing).
    static void end_transaction(run& r, bool lost);
    /// Tells the first waiting write, if any, to start the next run.
    void pass_lead();
    /// Hands on what the run kept and lets its writes answer.
    void announce(run& r);
    /// Runs `then` at turn `turn`, and every later turn already waiting.
    void hand_on(std::uint64_t turn, hand_off then);

    const database& db_;
    mutable std::mutex queue_mutex_;                 // guards the two below
    std::deque<std::shared_ptr<request>> waiting_;  // writes no run has taken yet
    bool leading_ = false;                           // a run is running, or its lead is passed on
    std::uint64_t next_turn_ = 0;                    // the runs only, one at a time
    std::mutex order_mutex_;                         // guards the two below
    std::uint64_t turn_to_run_ = 0;
    std::map<std::uint64_t, hand_off> handing_on_;
};

template <class Work>
std::invoke_result_t<Work&, room_writer::write&> room_writer::apply(Work&& work) {
    using result = std::invoke_result_t<Work&, write&>;
    if constexpr (std::is_void_v<result>) {
        perform([&](write& w) { work(w); });
    } else {
        std::optional<result> out;
        perform([&](write& w) { out.emplace(work(w)); });
        return std::move(*out);
    }
}

}  // namespace bw::store
