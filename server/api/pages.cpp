#include "server/api/pages.h"

#include "server/api/paging_events.h"
#include "server/api/paging_rows.h"
#include "server/app_context.h"
#include "server/hub/connection_manager.h"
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

std::string requester_address(const http::request& req) {
    return req.remote_ip.empty() ? "unknown" : req.remote_ip;
}

std::optional<events::page_look> button_type_look(SQLite::Database& db, std::int64_t id) {
    SQLite::Statement q(db, "SELECT label, color, flash_speed, sound_file FROM button_types WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    return events::page_look{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                             q.getColumn(3).getString()};
}

std::int64_t insert_page(SQLite::Database& db, std::int64_t room_id, std::int64_t button_type_id,
                         const std::string& timestamp) {
    SQLite::Statement ins(db, "INSERT INTO pages (room_id, button_type_id, created_at) VALUES (?, ?, ?)");
    ins.bind(1, room_id);
    ins.bind(2, button_type_id);
    ins.bind(3, timestamp);
    ins.exec();
    return db.getLastInsertRowid();
}

response list_pages(http::call& c) {
    auto db = c.app.db.get_db();
    SQLite::Statement q(db, "SELECT p.id AS id, r.name AS room, b.label AS type, b.color AS color, p.created_at, "
                            "p.acknowledged, p.acknowledged_at "
                            "FROM pages p JOIN rooms r ON r.id = p.room_id JOIN button_types b ON b.id = p.button_type_id "
                            "ORDER BY p.created_at DESC, p.id DESC LIMIT ?");
    q.bind(1, c.query.at("limit").get<std::int64_t>());
    return response::json_body(200, store::rows_to_json(q));
}

response create_page(http::call& c) {
    const std::string ip = requester_address(c.req);
    const std::int64_t room_id = c.body["room_id"].get<std::int64_t>();
    const std::int64_t button_type_id = c.body["button_type_id"].get<std::int64_t>();
    auto write = c.app.room_writes.begin();
    auto& db = write.db();
    const std::string now = format_timestamp(c.app.clock.now());
    const auto room = store::active_room_name(db, room_id);
    const auto look = button_type_look(db, button_type_id);
    if (!room || !look) return response::detail(404, "Room or button type not found");
    const std::int64_t page_id = insert_page(db, room_id, button_type_id, now);
    SQLite::Statement audit(db, "INSERT INTO audit_log (event, room_id, room_name, page_id, device_ip, note, created_at) "
                                "VALUES ('PAGE', ?, ?, ?, ?, ?, ?)");
    audit.bind(1, room_id);
    audit.bind(2, *room);
    audit.bind(3, page_id);
    audit.bind(4, ip);
    audit.bind(5, look->label);
    audit.bind(6, now);
    audit.exec();
    write.commit();
    const json event = events::page(page_id, *room, *look, now);
    c.app.manager.broadcast(event);
    return response::json_body(201, event);
}

response acknowledge_page(http::call& c) {
    const std::string ip = requester_address(c.req);
    const std::int64_t page_id = c.path_int("page_id");
    auto write = c.app.room_writes.begin();
    auto& db = write.db();
    const std::string now = format_timestamp(c.app.clock.now());
    SQLite::Statement up(db, "UPDATE pages SET acknowledged = 1, acknowledged_at = ? WHERE id = ?");
    up.bind(1, now);
    up.bind(2, page_id);
    up.exec();
    SQLite::Statement audit(db, "INSERT INTO audit_log (event, page_id, device_ip, created_at) VALUES ('ACK', ?, ?, ?)");
    audit.bind(1, page_id);
    audit.bind(2, ip);
    audit.bind(3, now);
    audit.exec();
    write.commit();
    c.app.manager.broadcast(events::ack(page_id, now));
    return response::json_body(200, json{{"status", "acknowledged"}});
}

response broadcast_page_all_rooms(http::call& c) {
    const std::int64_t button_type_id = c.body["button_type_id"].get<std::int64_t>();
    auto write = c.app.room_writes.begin();
    auto& db = write.db();
    const std::string now = format_timestamp(c.app.clock.now());
    const auto look = button_type_look(db, button_type_id);
    if (!look) return response::detail(404, "Button type not found");
    json pages = json::array();
    for (const json& room : store::active_rooms(db)) {
        const std::int64_t page_id = insert_page(db, room["id"].get<std::int64_t>(), button_type_id, now);
        pages.push_back(events::page(page_id, room["name"].get<std::string>(), *look, now));
    }
    write.commit();
    const json event = events::broadcast_all(*look, now, std::move(pages));
    c.app.manager.broadcast(event);
    return response::json_body(201, event);
}

}  // namespace

void add_page_routes(http::route_table& table) {
    const std::vector<http::param> page_id{{"page_id", field_type::integer, std::nullopt}};
    const std::vector<http::param> limit{{"limit", field_type::integer, json(100)}};
    table.add({.method = "GET", .path = "/pages", .query = limit, .summary = "List pages, newest first",
               .tag = "Pages", .handle = list_pages});
    table.add({.method = "POST", .path = "/pages", .body = &PAGE_CREATE, .status = 201,
               .summary = "Raise a page for a room", .tag = "Pages", .handle = create_page});
    table.add({.method = "POST", .path = "/pages/{page_id}/acknowledge", .path_params = page_id,
               .summary = "Acknowledge a page", .tag = "Pages", .handle = acknowledge_page});
    table.add({.method = "POST", .path = "/pages/broadcast-all", .body = &BROADCAST_PAGE_CREATE, .status = 201,
               .summary = "Raise one page for every active room", .tag = "Pages",
               .handle = broadcast_page_all_rooms});
}

}  // namespace bw::api
