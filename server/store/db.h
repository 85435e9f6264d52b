#pragma once
// Connections to the one SQLite database file.
#include "server/common/annotated_mutex.h"
#include "server/store/cached_statement.h"
#include "server/store/checkpointer.h"
#include "server/store/statement_cache.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <SQLiteCpp/VariadicBind.h>
#include <nlohmann/json.hpp>

#include <utility>

namespace bw::store {

using json = nlohmann::ordered_json;

class database;

/// Whether the database file can take writes.
enum class db_condition { ok, read_only, damaged, disk_full, unavailable };

/// "ok", "read_only", "damaged", "disk_full" or "unavailable".
const char* condition_name(db_condition c);

struct db_state {
    db_condition condition = db_condition::ok;
    std::string cause;  // SQLite's words for it; empty when ok
};

/// A write that failed because of the file itself.
struct storage_fault {
    std::string detail;  // for the client's 503
    bool news = false;   // the first such failure since the file was last fine
};

/// How the file is opened: read-write (creating it), or read-only to try
/// how the server behaves on a file it cannot write.
enum class open_mode { read_write, read_only };

/// A connection lent by `database::get_db` for one operation. It is the
/// connection itself, with the statements it keeps prepared; when it goes
/// out of scope it returns to the database's idle set (or closes, with its
/// statements, when not reusable). Use it on one thread at a time.
class pooled_connection : public SQLite::Database {
public:
    /// Where the connection goes back to: the idle set, or the writer's place.
    enum class kept_for { anyone, writer };

    pooled_connection(SQLite::Database db, std::unique_ptr<statement_cache> statements, const database* owner,
                      kept_for kept = kept_for::anyone)
        : SQLite::Database(std::move(db)), owner_(owner), kept_(kept), statements_(std::move(statements)) {}
    pooled_connection(pooled_connection&& other) noexcept
        : SQLite::Database(std::move(other)),
          owner_(std::exchange(other.owner_, nullptr)),
          kept_(other.kept_),
          statements_(std::move(other.statements_)) {}
    pooled_connection& operator=(pooled_connection&&) = delete;
    ~pooled_connection();

    /// How many statements this connection keeps prepared.
    std::size_t kept_statements() const { return statements_ ? statements_->size() : 0; }

private:
    const database* owner_;
    kept_for kept_;
    // Declared after the base, so destroyed (finalized) before it closes.
    std::unique_ptr<statement_cache> statements_;
};

/// The database file. While the server runs, connections are kept open and
/// reused (one per thread that is using one at the moment): opening costs a
/// file open and the page cache of a fresh connection, and closing the last
/// one checkpoints and drops the WAL; the WAL is checkpointed by a thread of
/// its own, not by the commit that fills it. While it is stopped every
/// operation opens and closes its own connection.
class database {
public:
    explicit database(std::filesystem::path path, open_mode mode = open_mode::read_write)
        : path_(std::move(path)), mode_(mode), checkpoints_(path_) {}
    database(const database&) = delete;
    database& operator=(const database&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// A connection with a 5-second busy wait and the pragmas foreign_keys,
    /// journal_mode=WAL, busy_timeout=5000, synchronous=NORMAL, set in that
    /// order when it was opened. Creates the file user-only (0600) when it
    /// does not exist. Any thread.
    pooled_connection get_db() const EXCLUDES(idle_mutex_);
    /// Like get_db(), but the connection of the one writer that serialises
    /// its writes itself: it goes back to a place of its own, so the next
    /// write gets it again with its page cache still valid (a connection
    /// whose cache another connection's commit made stale reads every page
    /// again). Lent to one caller at a time; a second caller meanwhile gets
    /// another connection.
    pooled_connection get_writer_db() const EXCLUDES(idle_mutex_);
    /// A connection without pragmas, never reused (VACUUM).
    SQLite::Database open_plain() const;
    /// What a connection opened for reuse runs first: statements to prepare,
    /// pages to read into its cache.
    using warm_up = std::function<void(SQLite::Database&)>;
    /// Keeps returned connections open for reuse and opens `connections` of
    /// them at once (at least one, at most as many as are kept), running
    /// `warm` on each; starts the checkpoint thread. A warm-up that fails
    /// leaves that connection as it is.
    void hold_idle_connection(std::size_t connections = 1, const warm_up& warm = {}) EXCLUDES(idle_mutex_);
    /// Closes every idle connection and stops keeping them (server stopped);
    /// stops the checkpoint thread.
    void release_idle_connection() EXCLUDES(idle_mutex_);
    /// How many connections are kept open and idle now.
    std::size_t idle_connections() const EXCLUDES(idle_mutex_);
    const checkpointer& checkpoints() const { return checkpoints_; }

    /// Checks that the file opens for writing and that its pages read back
    /// whole; records and returns what it found. Any thread.
    db_state probe() EXCLUDES(state_mutex_, idle_mutex_);
    /// What the last probe found, or a later write that failed on the file
    /// (for some minutes after it). Any thread.
    db_state state() const EXCLUDES(state_mutex_);
    /// When `e` is a failure of the file itself (read-only, damaged, full,
    /// unreadable): records it and says what to answer; else absent.
    std::optional<storage_fault> fault_of(const SQLite::Exception& e) const EXCLUDES(state_mutex_);
    /// The sentence naming what is wrong with the file, for a client or the log.
    static std::string describe(const db_state& state);

private:
    friend class pooled_connection;
    /// An open connection with its prepared statements, which are finalized first.
    struct kept_connection {
        SQLite::Database db;
        std::unique_ptr<statement_cache> statements;
    };

    int open_flags() const;
    kept_connection open_configured() const;
    void give_back(kept_connection conn, pooled_connection::kept_for kept) const EXCLUDES(idle_mutex_);
    pooled_connection lend(pooled_connection::kept_for kept) const EXCLUDES(idle_mutex_);

    static constexpr std::size_t MAX_IDLE = 16;
    std::filesystem::path path_;
    open_mode mode_;
    mutable checkpointer checkpoints_;
    mutable annotated_mutex state_mutex_;
    db_state probed_ GUARDED_BY(state_mutex_);
    mutable db_state failed_ GUARDED_BY(state_mutex_);
    mutable std::chrono::steady_clock::time_point failed_at_ GUARDED_BY(state_mutex_){};
    mutable annotated_mutex idle_mutex_;
    mutable std::vector<kept_connection> idle_ GUARDED_BY(idle_mutex_);
    mutable std::optional<kept_connection> writer_ GUARDED_BY(idle_mutex_);
    bool keep_idle_ GUARDED_BY(idle_mutex_) = false;
};

/// The current row of `stmt` as an object keyed by column name, in column order.
json row_to_json(SQLite::Statement& stmt);
/// Every remaining row of `stmt`.
json rows_to_json(SQLite::Statement& stmt);
/// Runs `sql` once with `args` bound to its parameters in order, as the
/// connection's kept statement; how many rows it changed.
template <class... Args>
int exec_bound(SQLite::Database& db, const char* sql, const Args&... args) {
    cached_statement stmt(db, sql);
    SQLite::bind(*stmt, args...);
    return stmt->exec();
}

/// Each row of `rows` with only the columns `names`, in that order.
json pick_columns(const json& rows, std::initializer_list<const char*> names);

/// The row that a one-row `INSERT/UPDATE ... RETURNING *` gives, or absent
/// when it touched none; resets the statement so that the transaction can commit.
std::optional<json> returned_row(SQLite::Statement& write);

/// True when `e` is a UNIQUE constraint failure.
bool is_unique_violation(const SQLite::Exception& e);
/// True when `e` is a FOREIGN KEY constraint failure.
bool is_foreign_key_violation(const SQLite::Exception& e);

}  // namespace bw::store
