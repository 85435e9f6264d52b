#include "server/store/room_writer.h"

#include <sqlite3.h>

#include <condition_variable>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace bw::store {

namespace {

void run_kept(SQLite::Database& db, const char* sql) { exec_bound(db, sql); }

bool transaction_open(SQLite::Database& db) { return sqlite3_get_autocommit(db.getHandle()) == 0; }

}  // namespace

struct room_writer::run {
    explicit run(pooled_connection c) : conn(std::move(c)) {}

    std::optional<pooled_connection> conn;  // until the run ends
    // Under the write lock until the run ends, then read by its writes.
    std::vector<std::pair<std::uint64_t, hand_off>> kept;  // each kept write's turn and hand-off
    std::exception_ptr failure;                          // the commit failed: every kept write is gone

    std::mutex mutex;  // guards `ended`
    std::condition_variable ended_cv;
    bool ended = false;
};

room_writer::write::write(room_writer& owner) : owner_(owner) {
    ++owner.queued_;
    lock_ = std::unique_lock(owner.mutex_);
    --owner.queued_;
    if (!owner.open_) {
        auto conn = owner.db_.get_writer_db();
        run_kept(conn, "BEGIN IMMEDIATE");
        owner.open_ = std::make_shared<run>(std::move(conn));
    }
    run_ = owner.open_;
    try {
        run_kept(*run_->conn, "SAVEPOINT room_write");
    } catch (...) {
        leave();
        throw;
    }
}

room_writer::write::~write() {
    if (!run_) return;
    try {
        run_kept(*run_->conn, "ROLLBACK TO room_write");
        run_kept(*run_->conn, "RELEASE room_write");
    } catch (const SQLite::Exception&) {
        // The transaction itself is gone (SQLite ends it on some I/O errors); leave() sees that.
    }
    leave();
}

SQLite::Database& room_writer::write::db() { return *run_->conn; }

void room_writer::write::commit(hand_off then) {
    run_kept(*run_->conn, "RELEASE room_write");
    run_->kept.emplace_back(owner_.take_turn(), std::move(then));
    const std::shared_ptr<run> r = leave();
    std::unique_lock wait(r->mutex);
    r->ended_cv.wait(wait, [&] { return r->ended; });
    if (r->failure) std::rethrow_exception(r->failure);
}

std::shared_ptr<room_writer::run> room_writer::write::leave() {
    std::shared_ptr<run> r = std::move(run_);
    const bool lost = !transaction_open(*r->conn);
    if (!lost && owner_.queued_ > 0 && r->kept.size() < most_per_run) {
        lock_.unlock();  // the next write goes on in this transaction
        return r;
    }
    owner_.open_.reset();
    end_transaction(*r, lost);
    r->conn.reset();  // back for the next run before the lock is
    lock_.unlock();
    owner_.announce(*r);
    return r;
}

// Commits what the run kept (or rolls back a run that kept nothing); a
// failure, or a transaction SQLite already ended, becomes the run's failure.
void room_writer::end_transaction(run& r, bool lost) {
    SQLite::Database& db = *r.conn;
    try {
        if (lost && !r.kept.empty()) throw SQLite::Exception(db.getHandle(), sqlite3_extended_errcode(db.getHandle()));
        if (!lost) run_kept(db, r.kept.empty() ? "ROLLBACK" : "COMMIT");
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

// Hands on what the run kept, in commit order (nothing when it failed), then
// lets its writes answer.
void room_writer::announce(run& r) {
    for (auto& [turn, then] : r.kept) hand_on(turn, r.failure ? hand_off{} : std::move(then));
    {
        std::lock_guard ended(r.mutex);
        r.ended = true;
    }
    r.ended_cv.notify_all();
}

void room_writer::hand_on(std::uint64_t turn, hand_off then) {
    std::lock_guard lock(order_mutex_);
    waiting_.emplace(turn, std::move(then));
    // Whoever fills the gap runs the turns waiting behind it, so hand-offs
    // never overtake each other and none waits for a later commit.
    while (!waiting_.empty() && waiting_.begin()->first == turn_to_run_) {
        auto next = std::move(waiting_.begin()->second);
        waiting_.erase(waiting_.begin());
        ++turn_to_run_;
        if (next) next();
    }
}

}  // namespace bw::store
