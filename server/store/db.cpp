/*
 * Lends SQLite connections and takes them back when the borrower's object goes out of scope,
 * keeping one apart for writes because its page cache is smaller. Returned connections are kept
 * only while holding is switched on; otherwise they are closed. Storage health is tracked beside
 * this: a probe and failed writes each record a condition, and the state report chooses between
 * them. The remaining functions turn statement rows into JSON and classify constraint errors.
 */
#include "server/store/db.h"

#include "server/common/mutex_lock.h"

#include <sqlite3.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace bw::store {

namespace {

// Creates the file before SQLite does, since SQLite would leave it readable to others under a
// usual umask. The -wal and -shm files take their permissions from it. A failure is not reported
// here; the open that follows meets it.
void create_private_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// A failed write is remembered this long for the state reports, then the
// probe's finding counts again (a disk that had filled may have room now).
constexpr auto FAULT_MEMORY = std::chrono::minutes(5);

std::optional<db_condition> condition_of(int sqlite_code) {
    // The low byte is the primary code, so extended codes fall into the same cases:
    // SQLITE_IOERR_FSYNC is 1034, and 1034 & 0xff = 10, SQLITE_IOERR.
    switch (sqlite_code & 0xff) {
        case SQLITE_READONLY: return db_condition::read_only;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return db_condition::damaged;
        case SQLITE_FULL: return db_condition::disk_full;
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM: return db_condition::unavailable;
        // Codes that say nothing about the storage, such as a constraint violation or a busy
        // database, give no condition.
        default: return std::nullopt;
    }
}

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// A connection may go back to the idle set only when nothing of its use is
// left over: no open transaction and no unfinished statement (its kept
// statements are reset between uses).
bool reusable(const SQLite::Database& db) {
    sqlite3* handle = db.getHandle();
    // Autocommit is off exactly while a transaction is open.
    if (handle == nullptr || sqlite3_get_autocommit(handle) == 0) return false;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(handle, nullptr); stmt; stmt = sqlite3_next_stmt(handle, stmt))
        if (sqlite3_stmt_busy(stmt)) return false;
    return true;
}

}  // namespace

pooled_connection::~pooled_connection() {
    // A connection that is not reusable is closed by the base destructor, which rolls back what
    // was left open. The statement cache travels with its connection, because its statements
    // belong to that handle.
    if (owner_ && reusable(*this))
        owner_->give_back({std::move(static_cast<SQLite::Database&>(*this)), std::move(statements_)}, kept_);
}

int database::open_flags() const {
    return mode_ == open_mode::read_only ? SQLite::OPEN_READONLY : SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE;
}

database::kept_connection database::open_configured() const {
    if (mode_ == open_mode::read_write) create_private_file(path_);
    SQLite::Database db(path_.string(), open_flags(), 5000);
    // SQLite keeps this setting per connection and not in the file, so each new connection needs
    // it.
    db.exec("PRAGMA foreign_keys = ON");
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("PRAGMA busy_timeout = 5000");
    // In WAL mode this syncs at checkpoints rather than at each commit: a power cut may lose the
    // latest commits but does not corrupt the file.
    db.exec("PRAGMA synchronous = NORMAL");
    // The hook takes the place of SQLite's automatic checkpoint on this connection.
    checkpoints_.watch(db.getHandle());
    auto statements = std::make_unique<statement_cache>(db.getHandle());
    return {std::move(db), std::move(statements)};
}

pooled_connection database::get_db() const { return lend(pooled_connection::kept_for::anyone); }

pooled_connection database::get_writer_db() const { return lend(pooled_connection::kept_for::writer); }

pooled_connection database::lend(pooled_connection::kept_for kept) const {
    const bool for_writer = kept == pooled_connection::kept_for::writer;
    std::optional<kept_connection> conn;
    bool was_the_writers = false;
    {
        // The lock covers only the choice; opening a new connection happens after it, so other
        // borrowers do not wait for that.
        mutex_lock lock(idle_mutex_);
        if (for_writer && writer_) {
            // Leaves the writer's place empty, so a second writer at the same time gets an idle or
            // a new connection.
            conn = std::exchange(writer_, std::nullopt);
            was_the_writers = true;
        } else if (!idle_.empty()) {
            conn = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!conn) conn = open_configured();
    pooled_connection lent(std::move(conn->db), std::move(conn->statements), this, kept);
    // No other connection's commit makes the writer's cache stale, so it would
    // keep every page the writes ever touched, up to SQLite's default of
    // 2 MiB; the writes only need the last pages of a few tables and indexes.
    if (for_writer && !was_the_writers) lent.exec("PRAGMA cache_size = -512");
    return lent;
}

void database::give_back(kept_connection conn, pooled_connection::kept_for kept) const {
    mutex_lock lock(idle_mutex_);
    // A connection that is not kept closes with the parameter, after the lock is released.
    if (!keep_idle_) return;
    // When the writer's place is already filled, the connection joins the idle set if there is
    // room.
    if (kept == pooled_connection::kept_for::writer && !writer_) writer_ = std::move(conn);
    else if (idle_.size() < MAX_IDLE) idle_.push_back(std::move(conn));
}

// Has none of the settings or the commit hook of open_configured() and does not return to the
// pool.
SQLite::Database database::open_plain() const {
    return SQLite::Database(path_.string(), open_flags(), 5000);
}

void database::hold_idle_connection(std::size_t connections, const warm_up& warm) {
    {
        mutex_lock lock(idle_mutex_);
        // Must be set before the connections below are returned, or give_back() would close them.
        keep_idle_ = true;
    }
    checkpoints_.start();
    // All held at once, so that each is a connection of its own; they go to
    // the idle set when `opened` goes out of scope.
    std::vector<pooled_connection> opened;
    // A request for 0 still opens one; more than MAX_IDLE could not be kept on return.
    const std::size_t count = std::clamp<std::size_t>(connections, 1, MAX_IDLE);
    opened.reserve(count);
    for (std::size_t i = 0; i < count; ++i) opened.push_back(get_db());
    if (!warm) return;
    for (auto& conn : opened) {
        try {
            warm(conn);
        } catch (const SQLite::Exception&) {
            // Only a head start: the same statements fail, and are reported, when requests run them.
        }
    }
}

void database::release_idle_connection() {
    checkpoints_.stop();
    std::vector<kept_connection> closing;  // closed after the lock is given back
    mutex_lock lock(idle_mutex_);
    // Connections still lent out now are closed when they come back.
    keep_idle_ = false;
    closing.swap(idle_);
    if (writer_) closing.push_back(std::move(*std::exchange(writer_, std::nullopt)));
}

const char* condition_name(db_condition c) {
    switch (c) {
        case db_condition::ok: return "ok";
        case db_condition::read_only: return "read_only";
        case db_condition::damaged: return "damaged";
        case db_condition::disk_full: return "disk_full";
        case db_condition::unavailable: return "unavailable";
    }
    return "unavailable";
}

db_state database::probe() {
    db_state found;
    try {
        pooled_connection db = get_db();
        if (sqlite3_db_readonly(db.getHandle(), "main") == 1) {
            found = {db_condition::read_only, sqlite3_errstr(SQLITE_READONLY)};
        } else {
            // Stops at the first problem, which is enough for a verdict.
            SQLite::Statement check(db, "PRAGMA quick_check(1)");
            const std::string verdict = check.executeStep() ? check.getColumn(0).getString() : std::string("ok");
            if (verdict != "ok") found = {db_condition::damaged, one_line(verdict)};
        }
    } catch (const SQLite::Exception& e) {
        // An error without a condition of its own, such as a timeout on a busy database, counts as
        // unavailable here.
        found = {condition_of(e.getErrorCode()).value_or(db_condition::unavailable), e.what()};
    }
    mutex_lock lock(state_mutex_);
    probed_ = found;
    // A new probe replaces the remembered write failure, so state() reports this finding at once.
    failed_ = {};
    return found;
}

db_state database::state() const {
    mutex_lock lock(state_mutex_);
    // A failed write outranks the probe for five minutes: one at 12:00 is reported until 12:05,
    // then the last probe's finding again.
    if (failed_.condition != db_condition::ok && std::chrono::steady_clock::now() - failed_at_ < FAULT_MEMORY)
        return failed_;
    return probed_;
}

std::optional<storage_fault> database::fault_of(const SQLite::Exception& e) const {
    const auto condition = condition_of(e.getErrorCode());
    if (!condition) return std::nullopt;
    const db_state now_state{*condition, e.what()};
    // Read before the new failure is stored, so in a run of failures only the first is news. It
    // also stays outside the block below because state() locks the same mutex.
    const bool news = state().condition == db_condition::ok;
    {
        mutex_lock lock(state_mutex_);
        failed_ = now_state;
        failed_at_ = std::chrono::steady_clock::now();
    }
    return storage_fault{describe(now_state), news};
}

std::string database::describe(const db_state& state) {
    std::string what;
    switch (state.condition) {
        case db_condition::ok: return "The database is working.";
        case db_condition::read_only: what = "the file is read-only"; break;
        case db_condition::damaged: what = "the file is damaged"; break;
        case db_condition::disk_full: what = "the disk is full"; break;
        case db_condition::unavailable: what = "the file cannot be read or written"; break;
    }
    return "The database cannot be written: " + what + " (" + state.cause + ").";
}

std::size_t database::idle_connections() const {
    mutex_lock lock(idle_mutex_);
    return idle_.size() + (writer_ ? 1 : 0);
}

json row_to_json(SQLite::Statement& stmt) {
    json row = json::object();
    const int n = stmt.getColumnCount();
    for (int i = 0; i < n; ++i) {
        const auto col = stmt.getColumn(i);
        const char* name = stmt.getColumnName(i);
        // The type is that of the stored value, not the column's declared type, so one column may
        // give different JSON types in different rows.
        switch (col.getType()) {
            case SQLITE_INTEGER: row[name] = col.getInt64(); break;
            case SQLITE_FLOAT: row[name] = col.getDouble(); break;
            case SQLITE_NULL: row[name] = nullptr; break;
            // Text and blobs both become strings.
            default: row[name] = col.getString(); break;
        }
    }
    return row;
}

json rows_to_json(SQLite::Statement& stmt) {
    json rows = json::array();
    while (stmt.executeStep()) rows.push_back(row_to_json(stmt));
    return rows;
}

json pick_columns(const json& rows, std::initializer_list<const char*> names) {
    json picked = json::array();
    for (const auto& row : rows) {
        json out = json::object();
        // A name that the row lacks throws instead of giving null.
        for (const char* name : names) out[name] = row.at(name);
        picked.push_back(std::move(out));
    }
    return picked;
}

std::optional<json> returned_row(SQLite::Statement& write) {
    if (!write.executeStep()) return std::nullopt;
    json row = row_to_json(write);
    // The first step makes all the changes, but the statement is still in progress while its row
    // is read. The reset ends it, and with it the autocommit transaction.
    write.reset();
    return row;
}

// The primary code is the same for all constraints, so the extended one is compared. A duplicate
// primary key has a code of its own and counts as a unique violation too.
bool is_unique_violation(const SQLite::Exception& e) {
    return e.getExtendedErrorCode() == SQLITE_CONSTRAINT_UNIQUE ||
           e.getExtendedErrorCode() == SQLITE_CONSTRAINT_PRIMARYKEY;
}

bool is_foreign_key_violation(const SQLite::Exception& e) {
    return e.getExtendedErrorCode() == SQLITE_CONSTRAINT_FOREIGNKEY;
}

}  // namespace bw::store
