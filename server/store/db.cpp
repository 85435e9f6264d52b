#include "server/store/db.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace bw::store {

namespace {

void create_private_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// A connection may go back to the idle set only when nothing of its use is
// left over: no open transaction and no unfinished statement.
bool reusable(const SQLite::Database& db) {
    sqlite3* handle = db.getHandle();
    return handle != nullptr && sqlite3_get_autocommit(handle) != 0 && sqlite3_next_stmt(handle, nullptr) == nullptr;
}

}  // namespace

pooled_connection::~pooled_connection() {
    if (owner_ && reusable(*this)) owner_->give_back(std::move(static_cast<SQLite::Database&>(*this)));
}

SQLite::Database database::open_configured() const {
    create_private_file(path_);
    SQLite::Database db(path_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
    db.exec("PRAGMA foreign_keys = ON");
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("PRAGMA busy_timeout = 5000");
    db.exec("PRAGMA synchronous = NORMAL");
    checkpoints_.watch(db.getHandle());
    return db;
}

pooled_connection database::get_db() const {
    {
        std::lock_guard lock(idle_mutex_);
        if (!idle_.empty()) {
            SQLite::Database db = std::move(idle_.back());
            idle_.pop_back();
            return pooled_connection(std::move(db), this);
        }
    }
    return pooled_connection(open_configured(), this);
}

void database::give_back(SQLite::Database db) const {
    std::lock_guard lock(idle_mutex_);
    if (keep_idle_ && idle_.size() < MAX_IDLE) idle_.push_back(std::move(db));
}

SQLite::Database database::open_plain() const {
    return SQLite::Database(path_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
}

void database::hold_idle_connection() {
    {
        std::lock_guard lock(idle_mutex_);
        keep_idle_ = true;
    }
    checkpoints_.start();
    get_db();  // opened and returned: the first idle connection
}

void database::release_idle_connection() {
    checkpoints_.stop();
    std::vector<SQLite::Database> closing;
    std::lock_guard lock(idle_mutex_);
    keep_idle_ = false;
    closing.swap(idle_);
}

std::size_t database::idle_connections() const {
    std::lock_guard lock(idle_mutex_);
    return idle_.size();
}

json row_to_json(SQLite::Statement& stmt) {
    json row = json::object();
    const int n = stmt.getColumnCount();
    for (int i = 0; i < n; ++i) {
        const auto col = stmt.getColumn(i);
        const char* name = stmt.getColumnName(i);
        switch (col.getType()) {
            case SQLITE_INTEGER: row[name] = col.getInt64(); break;
            case SQLITE_FLOAT: row[name] = col.getDouble(); break;
            case SQLITE_NULL: row[name] = nullptr; break;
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
        for (const char* name : names) out[name] = row.at(name);
        picked.push_back(std::move(out));
    }
    return picked;
}

std::optional<json> returned_row(SQLite::Statement& write) {
    if (!write.executeStep()) return std::nullopt;
    json row = row_to_json(write);
    write.reset();
    return row;
}

bool is_unique_violation(const SQLite::Exception& e) {
    return e.getExtendedErrorCode() == SQLITE_CONSTRAINT_UNIQUE ||
           e.getExtendedErrorCode() == SQLITE_CONSTRAINT_PRIMARYKEY;
}

bool is_foreign_key_violation(const SQLite::Exception& e) {
    return e.getExtendedErrorCode() == SQLITE_CONSTRAINT_FOREIGNKEY;
}

}  // namespace bw::store
