#pragma once
// The bw_users and sessions tables: every statement on staff users and their
// sign-in sessions.
#include "server/store/db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bw::store {

/// One staff user as stored.
struct stored_user {
    std::int64_t id = 0;
    std::string username;
    std::string pin_hash;
    std::string display_name;
};

/// The user stored under the normalised `username`.
std::optional<stored_user> user_by_name(SQLite::Database& db, const std::string& username);
/// The user with id `id`.
std::optional<stored_user> user_by_id(SQLite::Database& db, std::int64_t id);
/// Every user as id, username, display_name and created_at, by user name.
json all_users(SQLite::Database& db);
/// Every user, ordered by display name, then id (the PIN digest left empty).
std::vector<stored_user> users_by_display_name(SQLite::Database& db);
/// The row of `username` as id, username, display_name and created_at.
json user_row(SQLite::Database& db, const std::string& username);

/// A new user. Throws SQLite::Exception (a UNIQUE violation when the name is taken).
void insert_user(SQLite::Database& db, const std::string& username, const std::string& pin_hash,
                 const std::string& display_name, const std::string& created_at);
/// Sets name, digest and display name of user `id`. Throws SQLite::Exception
/// (a UNIQUE violation when the name is taken).
void update_user(SQLite::Database& db, std::int64_t id, const std::string& username, const std::string& pin_hash,
                 const std::string& display_name);
/// Sets the display name of user `id`.
void set_display_name(SQLite::Database& db, std::int64_t id, const std::string& display_name);
/// Replaces the digest of user `id` while it still is `old_hash`.
void replace_pin_hash(SQLite::Database& db, std::int64_t id, const std::string& old_hash,
                      const std::string& new_hash);
/// Deletes user `id` and their sessions (the caller holds the transaction).
void delete_user(SQLite::Database& db, std::int64_t id);

/// A session of `user_id` under the digest of its token.
void insert_session(SQLite::Database& db, const std::string& token_hash, std::int64_t user_id,
                    const std::string& created_at, const std::string& expires_at);
/// The user of a session stored as `token_hash`, or as `plain_token` by
/// earlier versions, that has not expired at `now`.
std::optional<std::int64_t> session_user(SQLite::Database& db, const std::string& token_hash,
                                         const std::string& plain_token, const std::string& now);
/// Deletes the session stored as `token_hash` or as `plain_token`.
void delete_session(SQLite::Database& db, const std::string& token_hash, const std::string& plain_token);

}  // namespace bw::store
