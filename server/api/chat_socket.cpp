/*
 * Handles a chat message between devices in three hops. The loop thread checks the message and
 * fixes its parties and time, a worker inserts the row, and the loop thread then sends the event
 * and reports completion. This keeps the connection registry on the loop and the database off it.
 * Screens are sent only messages that were stored.
 */
#include "server/api/chat_socket.h"

#include "server/api/chat.h"
#include "server/common/event_loop.h"
#include "server/common/text.h"
#include "server/config/logging.h"
#include "server/context/paging_services.h"
#include "server/store/chat.h"

namespace bw::api {

namespace {

using hub::client_info;
using hub::json;

// A text field of a client message; other JSON types count as empty.
std::string text_field(const json& message, const char* name) {
    const auto it = message.find(name);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Who a device message reaches, fixed when it arrives.
struct chat_parties {
    std::string sender_device;
    std::int64_t sender_user = 0;
    std::string recipient_device;
    std::int64_t recipient_user = 0;  // 0: the recipient device has nobody signed in, or is not connected

    // User id 0 means nobody is signed in, so it must not be compared. Without the two zero
    // checks, a message from a signed-out device would reach every signed-out screen.
    bool reaches(const client_info& c) const {
        const bool sender_side = c.device_id == sender_device || (sender_user != 0 && c.user_id == sender_user);
        const bool recipient_side =
            c.device_id == recipient_device || (recipient_user != 0 && c.user_id == recipient_user);
        return sender_side || recipient_side;
    }
};

// Loop thread: the user signed in on the first connection of `device_id`.
std::int64_t user_on_device(const hub::connection_manager& manager, const std::string& device_id) {
    // The first connection decides even when its user id is 0; later connections of the same
    // device are not consulted.
    for (const auto& c : manager.clients())
        if (c->device_id == device_id) return c->user_id;
    return 0;
}

}  // namespace

void handle_chat_message(const paging_services& paging, worker_pool& workers, std::shared_ptr<client_info> sender,
                         const json& message, hub::message_done done) {
    const std::string content = text::trim(text_field(message, "content"));
    const std::string to_device = text_field(message, "to_device_id");
    // A dropped message still calls `done` with true, since false is kept for a failed store.
    if (content.empty() || sender->device_id.empty() || to_device.empty()) return done(true);

    // Looked up here because the registry may be read only on the loop thread. The user found now
    // stays the recipient, even if someone else signs in on that device before delivery.
    const chat_parties parties{sender->device_id, sender->user_id, to_device,
                               user_on_device(paging.connections, to_device)};
    const std::string ts = format_timestamp(paging.clock.now());
    const std::string shown = !sender->user_name.empty() ? sender->user_name : sender->shown_name();
    // A user id of 0 is stored as no value, so no row refers to a user 0.
    store::chat_row row{parties.sender_device,
                 shown,
                 to_device,
                 content,
                 ts,
                 parties.sender_user != 0 ? std::optional(parties.sender_user) : std::nullopt,
                 sender->user_name,
                 parties.recipient_user != 0 ? std::optional(parties.recipient_user) : std::nullopt};
    json event{{"event", "CHAT_MESSAGE"},
               {"from_device_id", parties.sender_device},
               {"from_name", shown},
               {"to_device_id", to_device},
               {"content", content},
               {"timestamp", ts}};

    // The captures are owned copies, as this function has returned by the time they are used.
    // `mutable` lets the task move `event` and `done` on to the next hop.
    workers.post([paging, row = std::move(row), event = std::move(event), parties, done = std::move(done)]() mutable {
        bool stored = true;
        // The exception ends here so that the hop back to the loop still happens and `done` is
        // called after a failed store too.
        try {
            auto db = paging.db.get_db();
            store::insert_chat_message(db, row);
        } catch (const std::exception& e) {
            logging::get("chat")->error("CHAT_MESSAGE store failed: {}", e.what());
            stored = false;
        }
        paging.connections.on_loop([paging, event = std::move(event), parties, stored, done = std::move(done)] {
            if (stored)
                paging.connections.send_where(hub::serialise(event),
                                              [&parties](const client_info& c) { return parties.reaches(c); });
            done(stored);
        });
    });
}

}  // namespace bw::api
