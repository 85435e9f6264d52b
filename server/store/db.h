#pragma once
// Connections to the one SQLite database file.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>

namespace bw::store {

using json = nlohmann::ordered_json;

/// The database file; opens a new connection per operation (`get_db`).
class database {
public:
    explicit database(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }
    /// A new connection: 5-second busy wait, then the pragmas foreign_keys,
    /// journal_mode=WAL, busy_timeout=5000, synchronous=NORMAL, in that order.
    /// Creates the file user-only (0600) when it does not exist.
    SQLite::Database get_db() const;
    /// A connection without pragmas (VACUUM).
    SQLite::Database open_plain() const;
    /// Holds one idle connection open while the server runs, so that closing
    /// the last per-operation connection does not checkpoint and drop the WAL.
    void hold_idle_connection();
    void release_idle_connection();

private:
    std::filesystem::path path_;
    std::mutex idle_mutex_;
    std::unique_ptr<SQLite::Database> idle_;
};

/// The current row of `stmt` as an object keyed by column name, in column order.
json row_to_json(SQLite::Statement& stmt);
/// Every remaining row of `stmt`.
json rows_to_json(SQLite::Statement& stmt);
/// Binds a JSON scalar (text, integer, real, boolean, null) to parameter `index`.
void bind_json(SQLite::Statement& stmt, int index, const json& value);

/// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class write_transaction {
public:
    explicit write_transaction(SQLite::Database& db);
    ~write_transaction();
    write_transaction(const write_transaction&) = delete;
    write_transaction& operator=(const write_transaction&) = delete;
    void commit();

private:
    SQLite::Database& db_;
    bool open_ = true;
};

/// True when `e` is a UNIQUE constraint failure.
bool is_unique_violation(const SQLite::Exception& e);
/// True when `e` is a FOREIGN KEY constraint failure.
bool is_foreign_key_violation(const SQLite::Exception& e);

}  // namespace bw::store
