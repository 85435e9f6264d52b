#pragma once
// Staff chat over REST: sending as the signed-in user, and the history that
// user may read.
#include "server/http/route.h"

#include <cstdint>
#include <optional>
#include <string>

namespace SQLite {
class Database;
}

namespace bw::api {

extern const http::model chat_send_model;  // ChatSend

/// Marks messages sent over REST in `sender_device_id`.
inline constexpr const char* REST_SENDER_DEVICE = "__staff__";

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

/// POST /chat/send: stores the message, then delivers CHAT on the loop.
http::response chat_send(http::call& c);
/// GET /chat/history: the newest `limit` readable messages, oldest first.
http::response chat_history(http::call& c);

}  // namespace bw::api
