/*
 * Runs the SQL on the bw_users and sessions tables over a connection the caller passes in. Reads
 * go through a cached_statement and read their columns by position, so a SELECT list and the code
 * that reads it must change together. Writes are single bound statements that open no transaction
 * of their own.
 */
#include "server/store/users.h"

namespace bw::store {

namespace {

// Steps the query once and takes the first row. The query must select id, username, pin_hash and
// display_name in this order, as both callers do.
std::optional<stored_user> read_user(SQLite::Statement& q) {
    if (!q.executeStep()) return std::nullopt;
    return stored_user{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                       q.getColumn(3).getString()};
}

}  // namespace

std::optional<stored_user> user_by_name(SQLite::Database& db, const std::string& username) {
    cached_statement q(db, "SELECT id, username, pin_hash, display_name FROM bw_users WHERE username = ?");
    q->bind(1, username);
    return read_user(*q);
}

std::optional<stored_user> user_by_id(SQLite::Database& db, std::int64_t id) {
    cached_statement q(db, "SELECT id, username, pin_hash, display_name FROM bw_users WHERE id = ?");
    q->bind(1, id);
    return read_user(*q);
}

json all_users(SQLite::Database& db) {
    cached_statement q(db, "SELECT id, username, display_name, created_at FROM bw_users ORDER BY username");
    return rows_to_json(*q);
}

std::vector<stored_user> users_by_display_name(SQLite::Database& db) {
    cached_statement q(db, "SELECT id, username, display_name FROM bw_users ORDER BY display_name, id");
    std::vector<stored_user> users;
    // Here display_name is column 2, not 3 as in read_user, because the digest is not selected.
    while (q->executeStep())
        users.push_back({q->getColumn(0).getInt64(), q->getColumn(1).getString(), "", q->getColumn(2).getString()});
    return users;
}

json user_row(SQLite::Database& db, const std::string& username) {
    cached_statement q(db, "SELECT id, username, display_name, created_at FROM bw_users WHERE username = ?");
    q->bind(1, username);
    q->executeStep();
    return row_to_json(*q);
}

void insert_user(SQLite::Database& db, const std::string& username, const std::string& pin_hash,
                 const std::string& display_name, const std::string& created_at) {
    exec_bound(db, "INSERT INTO bw_users (username, pin_hash, display_name, created_at) VALUES (?, ?, ?, ?)",
               username, pin_hash, display_name, created_at);
}

void update_user(SQLite::Database& db, std::int64_t id, const std::string& username, const std::string& pin_hash,
                 const std::string& display_name) {
    exec_bound(db, "UPDATE bw_users SET username = ?, pin_hash = ?, display_name = ? WHERE id = ?",
               username, pin_hash, display_name, id);
}

void set_display_name(SQLite::Database& db, std::int64_t id, const std::string& display_name) {
    exec_bound(db, "UPDATE bw_users SET display_name = ? WHERE id = ?", display_name, id);
}

void replace_pin_hash(SQLite::Database& db, std::int64_t id, const std::string& old_hash,
                      const std::string& new_hash) {
    // The old digest in the WHERE clause makes this a compare-and-set: if the PIN was changed
    // after old_hash was read, no row matches and the newer digest stays.
    exec_bound(db, "UPDATE bw_users SET pin_hash = ? WHERE id = ? AND pin_hash = ?", new_hash, id, old_hash);
}

void delete_user(SQLite::Database& db, std::int64_t id) {
    // Sessions go first, so that between the two statements no session names a user who is already
    // gone.
    exec_bound(db, "DELETE FROM sessions WHERE user_id = ?", id);
    exec_bound(db, "DELETE FROM bw_users WHERE id = ?", id);
}

void insert_session(SQLite::Database& db, const std::string& token_hash, std::int64_t user_id,
                    const std::string& created_at, const std::string& expires_at) {
    exec_bound(db, "INSERT INTO sessions (token, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
               token_hash, user_id, created_at, expires_at);
}

std::optional<std::int64_t> session_user(SQLite::Database& db, const std::string& token_hash,
                                         const std::string& plain_token, const std::string& now) {
    // The brackets matter because AND binds tighter than OR: without them a match on the first
    // token would skip the expiry test. A session without expires_at does not expire, and one that
    // expires exactly at now has expired. Both times are bound as text, so they need one format
    // whose text order is time order.
    cached_statement q(db, "SELECT user_id FROM sessions WHERE (token = ? OR token = ?) "
                           "AND (expires_at IS NULL OR expires_at > ?) LIMIT 1");
    q->bind(1, token_hash);
    q->bind(2, plain_token);
    q->bind(3, now);
    if (!q->executeStep()) return std::nullopt;
    return q->getColumn(0).getInt64();
}

void delete_session(SQLite::Database& db, const std::string& token_hash, const std::string& plain_token) {
    exec_bound(db, "DELETE FROM sessions WHERE token = ? OR token = ?", token_hash, plain_token);
}

}  // namespace bw::store
