#pragma once
// The chat_messages table: every statement on staff chat.
#include "server/store/db.h"

#include <cstdint>
#include <optional>
#include <string>

namespace bw::store {

/// One row of `chat_messages` as it is written.
struct chat_row {
    std::string sender_device_id;
    std::string sender_name;
    std::optional<std::string> recipient_device_id;  // none: NULL
    std::string content;
    std::string created_at;
    std::optional<std::int64_t> user_id;             // none: NULL
    std::string user_name;
    std::optional<std::int64_t> recipient_user_id;   // none: NULL
};

/// Inserts `row` (one autocommit statement).
void insert_chat_message(SQLite::Database& db, const chat_row& row);
/// The newest `limit` messages that `user_id` may read (to everyone, from
/// or to that user), whole rows, oldest first.
json readable_chat_messages(SQLite::Database& db, std::int64_t user_id, std::int64_t limit);

}  // namespace bw::store
