/*
 * Records answers to a page, either an acknowledgement or "on my way", and tells all screens who
 * answered. REST requests and socket messages share the same two write functions and differ in how
 * the responder's name is found. A request looks up its session user and then asks the loop about
 * the screen, while a socket message takes its name from the connection itself. Each write stores
 * the answer and its audit row together and broadcasts after the commit.
 */
#include "server/api/page_answers.h"

#include "server/access/sessions.h"
#include "server/api/paging_events.h"
#include "server/common/event_loop.h"
#include "server/common/text.h"
#include "server/config/logging.h"
#include "server/context/device_services.h"
#include "server/context/paging_services.h"
#include "server/context/staff_services.h"
#include "server/hub/connection_manager.h"
#include "server/store/users.h"

#include <chrono>
#include <future>

namespace bw::api {

namespace {

using hub::client_info;
using hub::json;

// How long a request waits for the loop to look up a screen by device id.
constexpr std::chrono::seconds REGISTRY_LOOKUP_WAIT{2};

const auto& log() {
    static const auto logger = logging::get("pages");
    return logger;
}

// The shown name of user `user_id`: the display name, else the user name.
std::string user_shown_name(const staff_services& staff, std::int64_t user_id) {
    auto db = staff.db.get_db();
    const auto user = store::user_by_id(db, user_id);
    // A session can outlast its user; the empty name lets the caller fall back to the screen.
    if (!user) return {};
    const std::string display = text::trim(user->display_name);
    return display.empty() ? text::trim(user->username) : display;
}

// The device name a screen gave in REGISTER (REGISTER without one names it by its address).
bool gave_device_name(const client_info& screen) {
    return !screen.device_name.empty() && screen.device_name != screen.ip;
}

std::string screen_name(const client_info& screen) {
    return gave_device_name(screen) ? screen.device_name : screen.room_name;
}

// Worker thread: the name of the first screen with `device_id` connected from
// `address`, looked up on the loop; empty when there is none or the loop does
// not answer. A request names only a screen on its own machine, so nobody
// else on the network can answer in another screen's name.
std::string registry_name(const device_services& devices, const std::string& device_id, const std::string& address) {
    // Shared with the loop task, because this function may give up waiting and return before the
    // task runs; the promise must still exist then.
    auto found = std::make_shared<std::promise<std::string>>();
    auto answer = found->get_future();
    hub::connection_manager& connections = devices.connections;
    connections.on_loop([&connections, found, device_id, address] {
        std::string name;
        for (const auto& c : connections.clients()) {
            if (c->device_id != device_id || c->ip != address) continue;
            name = screen_name(*c);
            break;
        }
        // Set even when no screen matched, so the caller gets its empty answer at once instead of
        // waiting out the two seconds.
        found->set_value(name);
    });
    // Blocks the calling thread. On the loop thread it would wait for a task that cannot start
    // until the wait is over.
    if (answer.wait_for(REGISTRY_LOOKUP_WAIT) != std::future_status::ready) return {};
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return {};  // the loop stopped before it looked
    }
}

std::optional<std::int64_t> page_id_of(const json& message) {
    const auto it = message.find("page_id");
    // Only a JSON integer counts: 7 is accepted, while "7" and 7.0 are not.
    if (it == message.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

}  // namespace

std::string responder_name_for(const staff_services& staff, const device_services& devices,
                               const std::string& session_token, const std::string& device_id,
                               const std::string& address) {
    // The session comes before the device. A valid session whose user has no usable name falls
    // through to the screen lookup.
    if (const auto user_id = access::user_id_for_session(staff, session_token)) {
        if (std::string name = user_shown_name(staff, *user_id); !name.empty()) return name;
    }
    if (device_id.empty()) return {};
    return registry_name(devices, device_id, address);
}

std::string responder_name_of(const client_info& screen) {
    // Both parts are needed: a signed-in connection without a user name is named by its device or
    // room.
    if (screen.user_id != 0 && !screen.user_name.empty()) return screen.user_name;
    return screen_name(screen);
}

void acknowledge(const paging_services& paging, std::int64_t page_id, const responder& by) {
    paging.room_writes.apply([&](store::room_writer::write& write) {
        // Read once, so the page, its audit row and the broadcast carry the same time.
        const std::string now = format_timestamp(paging.clock.now());
        store::acknowledge_page(write.db(), page_id, now, by.name);
        store::audit_ack(write.db(), page_id, by.ip, now);
        write.keep(paging.connections.broadcast_after_commit(events::ack(page_id, now, by.name)));
    });
}

store::on_my_way_result on_my_way(const paging_services& paging, std::int64_t page_id, const responder& by) {
    return paging.room_writes.apply([&](store::room_writer::write& write) {
        const std::string now = format_timestamp(paging.clock.now());
        const auto result = store::record_on_my_way(write.db(), page_id, by.name, now);
        // Leaves without an audit row, `keep` or a broadcast, so an unknown or already
        // acknowledged page causes no event.
        if (result != store::on_my_way_result::recorded) return result;
        store::audit_on_my_way(write.db(), page_id, by.device_id, by.ip, by.name, now);
        write.keep(paging.connections.broadcast_after_commit(events::on_my_way(page_id, by.name, now)));
        return result;
    });
}

void handle_page_answer(const paging_services& paging, worker_pool& workers, std::shared_ptr<client_info> screen,
                        const json& message, hub::message_done done) {
    const auto page_id = page_id_of(message);
    if (!page_id) {
        log()->debug("{} without an integer page_id ignored", message.value("event", ""));
        return done(true);
    }
    // Anything but "ACK" is handled as ON_MY_WAY, so the caller must pass on only these two
    // events.
    const bool is_ack = message.value("event", "") == "ACK";
    // The identity is copied on the loop thread; the worker never touches the connection, which
    // may change or close meanwhile.
    const responder by{responder_name_of(*screen), screen->device_id, screen->ip};
    workers.post([paging, is_ack, page_id = *page_id, by, done = std::move(done)]() mutable {
        // Exceptions stop here so that `done` is still reached.
        try {
            if (is_ack) {
                acknowledge(paging, page_id, by);
            } else if (const auto result = on_my_way(paging, page_id, by);
                       result != store::on_my_way_result::recorded) {
                log()->debug("ON_MY_WAY for page {} ignored: {}", page_id,
                             result == store::on_my_way_result::no_such_page ? "no such page" : "already acknowledged");
            }
        } catch (const std::exception& e) {
            log()->debug("{} for page {} failed: {}", is_ack ? "ACK" : "ON_MY_WAY", page_id, e.what());
        }
        // Back on the loop, `done` gets true after a failure as well: the log is the only place
        // where a failed answer shows.
        paging.connections.on_loop([done = std::move(done)] { done(true); });
    });
}

}  // namespace bw::api
