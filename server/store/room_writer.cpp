#include "server/store/room_writer.h"

#include <sqlite3.h>

#include <condition_variable>
#include <exception>
#include <vector>

namespace bw::store {

namespace {

void run_kept(SQLite::Database& db, const char* sql) { exec_bound(db, sql); }

bool transaction_open(SQLite::Database& db) { return sqlite3_get_autocommit(db.getHandle()) == 0; }

}  // namespace

struct room_writer::request {
    explicit request(const std::function<void(write&)>& w) : work(w) {}

    const std::function<void(write&)>& work;
    // Set by the run that takes the write, read by its own thread once done.
    std::optional<std::uint64_t> turn;  // kept: its place in the hand-off order
    hand_off then;
    std::exception_ptr failure;

    std::mutex mutex;  // guards the two below
    std::condition_variable woken;
    bool leads = false;  // start the next run
    bool done = false;   // its run ended
};

struct room_writer::run {
    std::optional<pooled_connection> conn;  // until the run ends
    std::vector<std::shared_ptr<request>> writes;
    std::exception_ptr failure;  // the commit failed: every kept write is gone
    std::size_t kept = 0;
};

std::size_t room_writer::queued() const {
    std::lock_guard lock(queue_mutex_);
    return waiting_.size();
}

void room_writer::perform(const std::function<void(write&)>& work) {
    const auto mine = std::make_shared<request>(work);
    bool leads = false;
    {
        std::lock_guard lock(queue_mutex_);
        waiting_.push_back(mine);
        leads = !std::exchange(leading_, true);
    }
    if (leads) lead_run();
    std::unique_lock lock(mine->mutex);
    while (!mine->done) {
        mine->woken.wait(lock, [&] { return mine->done || mine->leads; });
        if (mine->done) break;
        mine->leads = false;
        lock.unlock();
        lead_run();
        lock.lock();
    }
    if (mine->failure) std::rethrow_exception(mine->failure);
}

// The leader's own write is the first waiting one: a run is led only by the
// write that found none running, or by the first one left waiting.
void room_writer::lead_run() {
    run r;
    bool lost = false;
    try {
        r.conn.emplace(db_.get_writer_db());
        run_kept(*r.conn, "BEGIN IMMEDIATE");
    } catch (...) {
        // Only the leader's write fails: the next one tries again in a run of its own.
        const auto first = take_next(0);
        first->failure = std::current_exception();
        r.writes.push_back(first);
        r.conn.reset();
        pass_lead();
        return announce(r);
    }
    while (!lost) {
        const auto next = take_next(r.writes.size());
        if (!next) break;
        r.writes.push_back(next);
        run_one(r, *next);
        lost = !transaction_open(*r.conn);
    }
    end_transaction(r, lost);
    r.conn.reset();  // back for the next run before it begins
    pass_lead();
    announce(r);
}

std::shared_ptr<room_writer::request> room_writer::take_next(std::size_t taken) {
    std::lock_guard lock(queue_mutex_);
    if (waiting_.empty() || taken >= most_per_run) return nullptr;
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
}

void room_writer::run_one(run& r, request& w) {
    SQLite::Database& db = *r.conn;
    try {
        run_kept(db, "SAVEPOINT room_write");
    } catch (...) {
        w.failure = std::current_exception();
        return;
    }
    write handle(db);
    try {
        w.work(handle);
        if (handle.kept_) {
            run_kept(db, "RELEASE room_write");
            w.turn = next_turn_++;
            w.then = std::move(handle.then_);
            ++r.kept;
            return;
        }
    } catch (...) {
        w.failure = std::current_exception();
    }
    try {
        run_kept(db, "ROLLBACK TO room_write");
        run_kept(db, "RELEASE room_write");
    } catch (const SQLite::Exception&) {
        // The transaction itself is gone (SQLite ends it on some I/O errors); the run sees that.
    }
}

// A failure, or a transaction SQLite already ended under kept writes, becomes
// the run's failure.
void room_writer::end_transaction(run& r, bool lost) {
    SQLite::Database& db = *r.conn;
    try {
        if (lost && r.kept > 0) throw SQLite::Exception(db.getHandle(), sqlite3_extended_errcode(db.getHandle()));
        if (!lost) run_kept(db, r.kept == 0 ? "ROLLBACK" : "COMMIT");
    } catch (const SQLite::Exception&) {
        r.failure = std::current_exception();
        if (!transaction_open(db)) return;
        try {
            run_kept(db, "ROLLBACK");
        } catch (const SQLite::Exception&) {
            // Closing the connection rolls back what is left.
        }
    }
}

void room_writer::pass_lead() {
    std::shared_ptr<request> next;
    {
        std::lock_guard lock(queue_mutex_);
        if (waiting_.empty()) {
            leading_ = false;
            return;
        }
        next = waiting_.front();
    }
    {
        std::lock_guard lock(next->mutex);
        next->leads = true;
    }
    next->woken.notify_one();
}

// In commit order (turns skipped when the commit failed), then each write
// may answer.
void room_writer::announce(run& r) {
    for (const auto& w : r.writes) {
        if (!w->turn) continue;
        if (r.failure) w->failure = r.failure;
        hand_on(*w->turn, r.failure ? hand_off{} : std::move(w->then));
    }
    for (const auto& w : r.writes) {
        {
            std::lock_guard lock(w->mutex);
            w->done = true;
        }
        w->woken.notify_one();
    }
}

void room_writer::hand_on(std::uint64_t turn, hand_off then) {
    std::lock_guard lock(order_mutex_);
    handing_on_.emplace(turn, std::move(then));
    // Whoever fills the gap runs the turns waiting behind it, so hand-offs
    // never overtake each other and none waits for a later commit.
    while (!handing_on_.empty() && handing_on_.begin()->first == turn_to_run_) {
        auto next = std::move(handing_on_.begin()->second);
        handing_on_.erase(handing_on_.begin());
        ++turn_to_run_;
        if (next) next();
    }
}

}  // namespace bw::store
