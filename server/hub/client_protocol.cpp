/*
 * Runs the conversation with each client socket: a database snapshot on opening, then one event at
 * a time from on_text. Registry entries and rate counters are touched on the loop thread, while
 * database reads are posted to workers whose results return through on_loop. Work in flight holds
 * links and entries weakly and checks them again on return, since the socket may have ended
 * meanwhile. Each message ends in a call to `done`, which for REGISTER, chat and page answers may
 * come later.
 */
#include "server/hub/client_protocol.h"

#include "server/access/sessions.h"
#include "server/common/bounded_json.h"
#include "server/common/event_loop.h"
#include "server/common/text.h"
#include "server/config/logging.h"
#include "server/hub/heartbeat.h"
#include "server/store/button_types.h"
#include "server/store/open_pages.h"
#include "server/store/rooms.h"
#include "server/store/users.h"

namespace bw::hub {

namespace {

const auto& log() {
    static const auto logger = logging::get("hub");
    return logger;
}

// A text field of a client message; other JSON types count as absent.
std::optional<std::string> text_field(const json& message, const char* name) {
    const auto it = message.find(name);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// At most MAX_DEVICE_ID characters, every one ASCII.
bool valid_device_id(std::string_view id) {
    // The size is in bytes, which equals characters once the loop has found nothing but ASCII.
    if (id.size() > MAX_DEVICE_ID) return false;
    for (const char ch : id)
        if (static_cast<unsigned char>(ch) > 0x7F) return false;
    return true;
}

// A name as the registry keeps it: at most MAX_SHOWN_NAME code points.
std::string shown_name_cut(std::string_view name) { return text::first_code_points(name, MAX_SHOWN_NAME); }

json snapshot_rooms(SQLite::Database& db) {
    return store::pick_columns(store::active_rooms(db),
                               {"id", "name", "description", "color", "status", "status_since", "sticky_note"});
}

// Resolves the shown user name of `user_id`; absent when the read fails.
std::optional<std::string> shown_user_name(const staff_services& staff, std::int64_t user_id,
                                           const std::string& supplied) {
    try {
        auto db = staff.db.get_db();
        // The stored display name wins, then the stored username, then the supplied name; names
        // that are blank after trimming are passed over.
        if (const auto stored = store::user_by_id(db, user_id)) {
            const std::string display = text::trim(stored->display_name);
            const std::string user = text::trim(stored->username);
            if (!display.empty()) return display;
            if (!user.empty()) return user;
        }
        return supplied;
    } catch (const std::exception& e) {
        log()->warn("REGISTER: failed to resolve user_name for user_id={}: {}", user_id, e.what());
        return std::nullopt;
    }
}

}  // namespace

json build_init_snapshot(const store::database& database) {
    auto db = database.get_db();
    json rooms = snapshot_rooms(db);
    json button_types = store::all_button_types(db);
    json pages = store::open_pages(db);
    return json{{"event", "INIT"}, {"rooms", rooms}, {"button_types", button_types}, {"active_pages", pages}};
}

void client_protocol::on_open(const std::shared_ptr<ws_link>& link, const std::string& ip) {
    devices_.connections.connect(link, ip);
    send_init(link);
    devices_.heartbeat.push_stats();
}

void client_protocol::send_init(const std::shared_ptr<ws_link>& link) {
    // The entry is registered before the snapshot is read, and the snapshot is
    // put in front of anything broadcast meanwhile: nothing is missed, INIT is first.
    std::weak_ptr<ws_link> weak = link;
    workers_.post([devices = devices_, weak] {
        // Stays empty when the read or the serialising throws, which the loop step below turns
        // into a close with 1011.
        std::optional<payload> init;
        try {
            init = serialise(build_init_snapshot(devices.db));
        } catch (const std::exception& e) {
            log()->error("INIT snapshot failed: {}", e.what());
        }
        devices.connections.on_loop([weak, init] {
            auto link = weak.lock();
            if (!link) return;
            if (init) link->send_first(*init);
            else link->close(1011);
        });
    });
}

void client_protocol::on_text(const std::shared_ptr<ws_link>& link, std::string_view text, message_done done) {
    json message;
    try {
        message = parse_bounded_json(text);
    } catch (const json::parse_error&) {
        return done(false);
    }
    if (!message.is_object()) return done(false);
    auto entry = devices_.connections.get_by_ws(link.get());
    if (!entry) return done(true);  // dropped by a failed broadcast; its end follows
    const std::string event = text_field(message, "event").value_or("");
    // True only while a handler is set, so without one these events are neither counted nor
    // answered and fall through to the final done(true).
    const bool answer = (event == "ACK" || event == "ON_MY_WAY") && page_answers_;
    const bool costly = event == "REGISTER" || (event == "CHAT_MESSAGE" && chat_) || answer;
    // PING, PONG and unknown events do not use up the rate, so keep-alive traffic cannot close a
    // connection.
    if (costly && !within_rate(link, *entry)) return done(true);  // closing: reads go on until the close ends
    if (event == "REGISTER") return handle_register(entry, message, std::move(done));
    if (event == "PONG") {
        devices_.heartbeat.handle_pong(*entry);
        return done(true);
    }
    if (event == "PING") {
        entry->seen(devices_.clock);
        // Serialised once and shared by all later answers, as the PONG never varies.
        static const payload pong = serialise(json{{"event", "PONG"}});
        link->send(pong);
        return done(true);
    }
    if (event == "CHAT_MESSAGE" && chat_) return chat_(workers_, entry, message, std::move(done));
    if (answer) return page_answers_(workers_, entry, message, std::move(done));
    done(true);
}

bool client_protocol::within_rate(const std::shared_ptr<ws_link>& link, const client_info& entry) {
    // operator[] creates the counter at a link's first counted message. on_close erases it, so a
    // later link at the same address starts afresh.
    if (rates_[link.get()].allow(devices_.clock.steady())) return true;
    log()->warn("Closing {}: more than {} REGISTER or CHAT_MESSAGE messages in a second",
                text::quote_for_log(entry.shown_name()), message_rate::PER_SECOND);
    link->close(1008);
    return false;
}

void client_protocol::handle_register(const std::shared_ptr<client_info>& entry, const json& message,
                                      message_done done) {
    std::string device_id = text_field(message, "device_id").value_or("");
    // Checked before any field is written, so a refused REGISTER leaves the entry as it was.
    if (!valid_device_id(device_id)) {
        log()->warn("Closing {}: REGISTER with a device_id longer than {} characters or not ASCII",
                    text::quote_for_log(entry->shown_name()), MAX_DEVICE_ID);
        entry->ws->close(1008, "device_id must be at most " + std::to_string(MAX_DEVICE_ID) + " ASCII characters");
        return done(true);  // closing: reads go on until the close ends
    }
    entry->device_id = std::move(device_id);
    entry->room_name = shown_name_cut(text_field(message, "room_name").value_or(""));
    // A missing device_name becomes the ip. One sent as "" stays empty, and shown_name() then
    // falls back to the ip.
    entry->device_name = shown_name_cut(text_field(message, "device_name").value_or(entry->ip));
    const std::string token = text_field(message, "token").value_or("");
    const std::string supplied = shown_name_cut(text_field(message, "user_name").value_or(""));
    std::weak_ptr<client_info> weak = entry;
    // Session and user look-ups wait on the database: do them on a worker.
    workers_.post([devices = devices_, staff = staff_, weak, token, supplied, done = std::move(done)]() mutable {
        std::int64_t user_id = 0;
        std::string name = supplied;
        bool failed = false;
        try {
            // No user for the token gives 0, which is no failure: the registration goes on with
            // the supplied name.
            user_id = access::user_id_for_session(staff, token).value_or(0);
        } catch (const std::exception& e) {
            log()->error("REGISTER: session lookup failed: {}", e.what());
            failed = true;
        }
        if (!failed && user_id != 0) name = shown_user_name(staff, user_id, supplied).value_or(supplied);
        devices.connections.on_loop([devices, weak, user_id, name, failed, done = std::move(done)] {
            auto entry = weak.lock();
            // The entry has left the registry, so there is nothing to update, but the message must
            // still be completed.
            if (!entry) return done(true);
            // After a failed look-up the user fields keep their earlier values and no update is
            // pushed; the device fields were already set before the work was posted.
            if (failed) return done(false);
            entry->user_id = user_id;
            entry->user_name = shown_name_cut(name);
            entry->seen(devices.clock);
            log()->info("Registered: {}  room={}", text::quote_for_log(entry->device_name),
                        text::quote_for_log(entry->room_name));
            // Announced only after the entry is complete, so that statistics and device list are
            // built from the new names.
            devices.heartbeat.push_stats();
            devices.connections.devices_changed();
            done(true);
        });
    });
}

void client_protocol::on_close(const ws_link* link) {
    rates_.erase(link);
    // The entry goes before the two announcements, so that they no longer include this link.
    devices_.connections.disconnect(link);
    devices_.heartbeat.push_stats();
    devices_.connections.devices_changed();
}

}  // namespace bw::hub
