/*
 * Stores staff chat messages sent over REST and reads back the history. Sending trims the text,
 * settles the sender's names from the session user, inserts the row, and only then queues delivery
 * on the loop thread, which walks the live connections. A message to someone who is not connected
 * stays in the store for a later history request. The history takes rows the store has selected
 * for the user and adds the keys that the CHAT event also uses.
 */
#include "server/api/chat.h"

#include "server/common/text.h"
#include "server/config/logging.h"
#include "server/hub/connection_manager.h"
#include "server/store/chat.h"
#include "server/store/users.h"

namespace bw::api {

using http::field_type;
using http::json;
using http::response;

// chat_send reads these fields without checking that they are present and with exactly these
// types, so a change here needs one there. The text may arrive as `message` or `content`.
const http::model chat_send_model{"ChatSend",
                                  {{"message", field_type::text, json("")},
                                   {"content", field_type::text, json("")},
                                   {"recipient_user_id", field_type::integer_or_null, json(nullptr)},
                                   {"user_name", field_type::text, json("")},
                                   {"display_name", field_type::text, json("")}}};

namespace {

struct sender_names {
    std::string user_name;
    std::string shown_name;
};

// The session user's names; the body's names stand in when the user was
// deleted after the session check.
sender_names resolve_sender(SQLite::Database& db, std::int64_t user_id, const json& body) {
    std::string user_name, shown;
    if (const auto user = store::user_by_id(db, user_id)) {
        user_name = text::trim(user->username);
        shown = text::trim(user->display_name);
    } else {
        user_name = text::trim(body["user_name"].get<std::string>());
        shown = text::trim(body["display_name"].get<std::string>());
    }
    // The user name is settled first because the shown name falls back to it. A user "anna"
    // without a display name is shown as "anna"; with both blank, both become "Staff".
    if (user_name.empty()) user_name = "Staff";
    if (shown.empty()) shown = user_name;
    return {user_name, shown};
}

// Loop thread: everyone for a message to everyone, else every connection of
// the sender's or the recipient's user.
void deliver_chat(hub::connection_manager& manager, const json& event, std::int64_t sender_id,
                  std::optional<std::int64_t> recipient_id) {
    const auto message = hub::serialise(event);
    // Null and 0 both address everyone.
    if (!recipient_id || *recipient_id == 0) {
        manager.broadcast_now(message);
        return;
    }
    const std::int64_t recipient = *recipient_id;
    // The sender's own connections are included, so a message sent from one screen also appears on
    // the sender's other screens.
    const auto delivered = manager.send_where(message, [sender_id, recipient](const hub::client_info& c) {
        return c.user_id == sender_id || c.user_id == recipient;
    });
    if (delivered == 0)
        logging::get("chat")->info(
            "Chat DM stored but recipient user_id={} not connected; will be delivered when they next /chat/history.",
            recipient);
}

// A text column of a row object; empty when it is NULL or absent.
std::string column_text(const json& row, const char* name) {
    const auto it = row.find(name);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

response chat_send(http::call& c) {
    const std::string& message = c.body["message"].get_ref<const std::string&>();
    // `content` counts only when `message` is exactly empty: the test comes before the trim, so a
    // `message` of blanks is answered with 400 even if `content` has text.
    const std::string content = text::trim(message.empty() ? c.body["content"].get<std::string>() : message);
    if (content.empty()) return response::detail(400, "Empty message");
    const json& requested = c.body["recipient_user_id"];
    const auto recipient =
        requested.is_null() ? std::nullopt : std::optional<std::int64_t>(requested.get<std::int64_t>());

    const std::string ts = format_timestamp(c.paging.clock.now());
    auto db = c.paging.db.get_db();
    const sender_names names = resolve_sender(db, c.user_id, c.body);
    // Stored before anything is queued: if the insert throws, no screen sees a message that the
    // history lacks.
    store::insert_chat_message(db, {REST_SENDER_DEVICE, names.shown_name, std::nullopt, content, ts, c.user_id,
                             names.user_name, recipient});

    // Carries the same `ts` as the stored row, and the recipient as the client gave it, so a null
    // stays null.
    json event{{"event", "CHAT"},
               {"user_name", names.user_name},
               {"display_name", names.shown_name},
               {"message", content},
               {"ts", ts},
               {"recipient_user_id", requested}};
    // Queued on the loop before the answer is, so the event goes out first.
    auto& manager = c.paging.connections;
    const std::int64_t sender = c.user_id;
    // The task can run after this handler has returned, so it owns its event and ids and must not
    // capture `c`. Only the manager is held by reference.
    manager.on_loop([&manager, event = std::move(event), sender, recipient] {
        deliver_chat(manager, event, sender, recipient);
    });
    return response::success(json{{"ok", true}});
}

response chat_history(http::call& c) {
    auto db = c.paging.db.get_db();
    json rows = store::readable_chat_messages(db, c.user_id, c.query.at("limit").get<std::int64_t>());
    for (json& row : rows) {
        const std::string user_name = column_text(row, "user_name");
        const std::string sender_name = column_text(row, "sender_name");
        // The keys are added beside `content` and `created_at`, which stay in the row.
        row["message"] = column_text(row, "content");
        row["ts"] = column_text(row, "created_at");
        // The first non-empty name wins: a row with a null user_name and the sender_name "Desk 2"
        // is shown as "Desk 2".
        row["display_name"] = !user_name.empty() ? user_name : !sender_name.empty() ? sender_name : "Staff";
    }
    return response::success(rows);
}

}  // namespace bw::api
