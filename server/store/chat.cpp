/*
 * Writes staff chat messages and reads back the newest ones a user may see, with absent recipients
 * and users stored as NULL.
 */
#include "server/store/chat.h"

namespace bw::store {

namespace {

template <typename T>
void bind_optional(SQLite::Statement& stmt, int index, const std::optional<T>& value) {
    // The one-argument bind sets the parameter to NULL.
    if (value) stmt.bind(index, *value);
    else stmt.bind(index);
}

}  // namespace

void insert_chat_message(SQLite::Database& db, const chat_row& row) {
    cached_statement ins(db,
                         "INSERT INTO chat_messages (sender_device_id, sender_name, recipient_device_id, content, "
                         "created_at, user_id, user_name, recipient_user_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    ins->bind(1, row.sender_device_id);
    ins->bind(2, row.sender_name);
    bind_optional(*ins, 3, row.recipient_device_id);
    ins->bind(4, row.content);
    ins->bind(5, row.created_at);
    bind_optional(*ins, 6, row.user_id);
    ins->bind(7, row.user_name);
    bind_optional(*ins, 8, row.recipient_user_id);
    ins->exec();
}

json readable_chat_messages(SQLite::Database& db, std::int64_t user_id, std::int64_t limit) {
    // The inner query takes the newest rows, the outer one turns them round: of readable ids 1 to
    // 10 with a limit of 3 it picks 10, 9, 8 and returns 8, 9, 10. A recipient user of 0 counts as
    // everyone, like NULL, provided no recipient device is set.
    cached_statement q(db,
                       "SELECT * FROM (SELECT * FROM chat_messages "
                       "WHERE (recipient_device_id IS NULL AND (recipient_user_id IS NULL OR recipient_user_id = 0)) "
                       "OR user_id = ?1 OR recipient_user_id = ?1 "
                       "ORDER BY id DESC LIMIT ?2) ORDER BY id ASC");
    q->bind(1, user_id);
    q->bind(2, limit);
    return rows_to_json(*q);
}

}  // namespace bw::store
