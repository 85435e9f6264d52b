/*
 * Serves paging over HTTP: lists recent pages, raises a page for one room or for every active
 * room, and takes the answers to a page. Both raising handlers do their lookups, inserts and event
 * building inside one room_writes.apply callback, and reply with the same event object they pass
 * to the broadcast. The two answer handlers first work out a responder and hand it on with the
 * page id. The handlers read body fields without testing that they exist, so they depend on the
 * models and defaults bound to their routes in add_page_routes.
 */
#include "server/api/pages.h"

#include "server/api/page_answers.h"
#include "server/api/paging_events.h"
#include "server/hub/connection_manager.h"
#include "server/store/button_types.h"
#include "server/store/pages.h"
#include "server/store/rooms.h"

namespace bw::api {

namespace {

using http::field_type;
using http::json;
using http::response;

const http::model PAGE_CREATE{"PageCreate",
                              {{"room_id", field_type::integer, std::nullopt},
                               {"button_type_id", field_type::integer, std::nullopt}}};
const http::model BROADCAST_PAGE_CREATE{"BroadcastPageCreate", {{"button_type_id", field_type::integer, std::nullopt}}};
// Who answers: the answering screen's device id; no body stays valid.
const http::model PAGE_ANSWER{"PageAnswer", {{"device_id", field_type::text, json("")}}, false, true};

// Never gives an empty string, so the audit entry and the responder have some text for the
// address.
std::string requester_address(const http::request& req) {
    return req.remote_ip.empty() ? "unknown" : req.remote_ip;
}

// `at` throws on a missing key; the route's default of 100 for `limit` is what lets a request
// leave it out.
response list_pages(http::call& c) {
    auto db = c.paging.db.get_db();
    return response::success(store::recent_pages(db, c.query.at("limit").get<std::int64_t>()));
}

response create_page(http::call& c) {
    const std::string ip = requester_address(c.req);
    const std::int64_t room_id = c.body["room_id"].get<std::int64_t>();
    const std::int64_t button_type_id = c.body["button_type_id"].get<std::int64_t>();
    return c.paging.room_writes.apply([&](store::room_writer::write& write) -> response {
        auto& db = write.db();
        // Taken once, so the page row, the audit entry and the event carry the same time.
        const std::string now = format_timestamp(c.paging.clock.now());
        const auto room = store::active_room_name(db, room_id);
        const auto look = store::button_type_look(db, button_type_id);
        // Returning here comes before both inserts and the broadcast, so a 404 leaves no trace of
        // a page.
        if (!room || !look) return response::detail(404, "Room or button type not found");
        const std::int64_t page_id = store::insert_page(db, room_id, button_type_id, now);
        store::audit_page(db, room_id, *room, page_id, ip, look->label, now);
        const json event = events::page(page_id, *room, *look, now);
        // Stands after both inserts: if either throws, no event has been prepared for a page that
        // was not stored.
        write.keep(c.paging.connections.broadcast_after_commit(event));
        return response::success(event);
    });
}

// The responder of an answer: the session in X-BW-Session, else the body's device id.
responder responder_of(http::call& c) {
    // The header lookup gives a pointer that may be null, hence the test below; without a header
    // the token is passed on as an empty string.
    const auto* token = c.req.header("x-bw-session");
    const std::string device_id = c.body["device_id"].get<std::string>();
    const std::string address = requester_address(c.req);
    return {responder_name_for(c.staff, c.devices, token ? *token : std::string(), device_id, address), device_id,
            address};
}

response acknowledge_page(http::call& c) {
    // No result is looked at, so the reply is the same for any page id unless the call throws.
    // on_my_way_page, in contrast, maps its result to 404 or 409.
    acknowledge(c.paging, c.path_int("page_id"), responder_of(c));
    return response::success(json{{"status", "acknowledged"}});
}

response on_my_way_page(http::call& c) {
    // Only `recorded` leaves the switch. A new enumerator without its own case would also run on
    // to the success reply.
    switch (on_my_way(c.paging, c.path_int("page_id"), responder_of(c))) {
        case store::on_my_way_result::no_such_page: return response::detail(404, "Page not found");
        case store::on_my_way_result::already_acknowledged: return response::detail(409, "Page already acknowledged");
        case store::on_my_way_result::recorded: break;
    }
    return response::success(json{{"status", "on_the_way"}});
}

response broadcast_page_all_rooms(http::call& c) {
    const std::int64_t button_type_id = c.body["button_type_id"].get<std::int64_t>();
    return c.paging.room_writes.apply([&](store::room_writer::write& write) -> response {
        auto& db = write.db();
        const std::string now = format_timestamp(c.paging.clock.now());
        const auto look = store::button_type_look(db, button_type_id);
        if (!look) return response::detail(404, "Button type not found");
        // Made an array explicitly, so that with no active rooms the event carries an empty list
        // and not null.
        json pages = json::array();
        for (const json& room : store::active_rooms(db)) {
            // Each room gets its own page id and can be answered separately: three active rooms
            // give three rows and three entries in `pages`, but a single broadcast.
            const std::int64_t page_id = store::insert_page(db, room["id"].get<std::int64_t>(), button_type_id, now);
            pages.push_back(events::page(page_id, room["name"].get<std::string>(), *look, now));
        }
        const json event = events::broadcast_all(*look, now, std::move(pages));
        write.keep(c.paging.connections.broadcast_after_commit(event));
        return response::success(event);
    });
}

}  // namespace

void add_page_routes(http::route_table& table) {
    const std::vector<http::param> page_id{{"page_id", field_type::integer, std::nullopt}};
    const std::vector<http::param> limit{{"limit", field_type::integer, json(100)}};
    table.add({.method = "GET", .path = "/pages", .query = limit, .summary = "List pages, newest first",
               .tag = "Pages", .handle = list_pages});
    table.add({.method = "POST", .path = "/pages", .body = &PAGE_CREATE, .status = 201,
               .summary = "Raise a page for a room", .tag = "Pages", .handle = create_page});
    table.add({.method = "POST", .path = "/pages/{page_id}/acknowledge", .body = &PAGE_ANSWER,
               .path_params = page_id, .summary = "Acknowledge a page", .tag = "Pages", .handle = acknowledge_page});
    table.add({.method = "POST", .path = "/pages/{page_id}/on-my-way", .body = &PAGE_ANSWER, .path_params = page_id,
               .summary = "Say that someone is on the way to a page", .tag = "Pages", .handle = on_my_way_page});
    // Has two path segments where the answer routes have three, so it does not collide with the
    // `{page_id}` patterns.
    table.add({.method = "POST", .path = "/pages/broadcast-all", .body = &BROADCAST_PAGE_CREATE, .status = 201,
               .summary = "Raise one page for every active room", .tag = "Pages",
               .handle = broadcast_page_all_rooms});
}

}  // namespace bw::api
