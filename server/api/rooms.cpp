#include "server/api/rooms.h"

#include "server/api/paging_events.h"
#include "server/api/paging_rows.h"
#include "server/app_context.h"
#include "server/common/text.h"
#include "server/hub/connection_manager.h"
#include "server/store/db.h"

namespace bw::api {

namespace {

using http::field_type;
using http::response;

/// The most rooms that may be active at once (the clients' grid has twelve slots).
constexpr int ROOM_GRID_HARD_LIMIT = 12;

const http::model ROOM_CREATE{"RoomCreate",
                              {{"name", field_type::text, std::nullopt},
                               {"description", field_type::text, json("")},
                               {"color", field_type::text, json("#2196F3")}}};
const http::model ROOM_UPDATE{"RoomUpdate", ROOM_CREATE.fields};

struct room_input {
    std::string name;
    std::string description;
    std::string color;
};

room_input read_input(const json& body) {
    return {text::trim(body["name"].get<std::string>()), text::trim(body["description"].get<std::string>()),
            body["color"].get<std::string>()};
}

int active_room_count(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT COUNT(*) FROM rooms WHERE active = 1");
    q.executeStep();
    return q.getColumn(0).getInt();
}

struct name_holder {
    std::int64_t id;
    bool active;
};

/// The first room, active or not, whose name equals `name` without regard to
/// case, other than `except_id` (ids start at 1, so 0 excludes none).
std::optional<name_holder> room_named(SQLite::Database& db, const std::string& name, std::int64_t except_id = 0) {
    SQLite::Statement q(db, "SELECT id, active FROM rooms WHERE lower(name) = lower(?) AND id != ? ORDER BY id LIMIT 1");
    q.bind(1, name);
    q.bind(2, except_id);
    if (!q.executeStep()) return std::nullopt;
    return name_holder{q.getColumn(0).getInt64(), q.getColumn(1).getInt() != 0};
}

json reactivate(SQLite::Database& db, std::int64_t id, const room_input& in) {
    SQLite::Statement up(db, "UPDATE rooms SET active = 1, description = ?, color = ? WHERE id = ? RETURNING *");
    up.bind(1, in.description);
    up.bind(2, in.color);
    up.bind(3, id);
    return *returned_row(up);
}

json insert_room(SQLite::Database& db, const room_input& in) {
    SQLite::Statement ins(db, "INSERT INTO rooms (name, description, color) VALUES (?, ?, ?) RETURNING *");
    ins.bind(1, in.name);
    ins.bind(2, in.description);
    ins.bind(3, in.color);
    return *returned_row(ins);
}

response list_rooms(http::call& c) {
    auto db = c.app.db.get_db();
    SQLite::Statement q(db, "SELECT * FROM rooms WHERE active = 1 ORDER BY id");
    return response::json_body(200, store::rows_to_json(q));
}

response create_room(http::call& c) {
    const room_input in = read_input(c.body);
    if (in.name.empty()) return response::detail(400, "Room name is required");
    const auto lock = lock_room_writes();
    auto db = c.app.db.get_db();
    store::write_transaction tx(db);
    if (active_room_count(db) >= ROOM_GRID_HARD_LIMIT) return response::detail(400, "Maximum 12 rooms reached");
    // The case-blind test and the write share one write transaction, so no
    // other writer can take the name in between.
    const auto existing = room_named(db, in.name);
    if (existing && existing->active) return response::detail(400, "Room name already exists");
    const json row = existing ? reactivate(db, existing->id, in) : insert_room(db, in);
    tx.commit();
    c.app.manager.broadcast(events::room_config(row));
    return response::json_body(201, row);
}

response update_room(http::call& c) {
    const room_input in = read_input(c.body);
    if (in.name.empty()) return response::detail(400, "Room name is required");
    const std::int64_t id = c.path_int("room_id");
    const auto lock = lock_room_writes();
    auto db = c.app.db.get_db();
    store::write_transaction tx(db);
    if (room_named(db, in.name, id)) return response::detail(400, "Room name already exists");
    SQLite::Statement up(db, "UPDATE rooms SET name = ?, description = ?, color = ? WHERE id = ? RETURNING *");
    up.bind(1, in.name);
    up.bind(2, in.description);
    up.bind(3, in.color);
    up.bind(4, id);
    const auto row = returned_row(up);
    if (!row) return response::detail(404, "Room not found");
    tx.commit();
    c.app.manager.broadcast(events::room_config(*row));
    return response::json_body(200, *row);
}

response delete_room(http::call& c) {
    const std::int64_t id = c.path_int("room_id");
    const auto lock = lock_room_writes();
    auto db = c.app.db.get_db();
    store::write_transaction tx(db);
    SQLite::Statement up(db, "UPDATE rooms SET active = 0 WHERE id = ?");
    up.bind(1, id);
    up.exec();
    tx.commit();
    c.app.manager.broadcast(events::room_deleted(id));
    return response::empty(204);
}

}  // namespace

void add_room_routes(http::route_table& table) {
    using http::access;
    const std::vector<http::param> room_id{{"room_id", field_type::integer, std::nullopt}};
    table.add({.method = "GET", .path = "/rooms", .summary = "List the active rooms", .tag = "Rooms",
               .handle = list_rooms});
    table.add({.method = "POST", .path = "/rooms", .rule = access::admin_key, .body = &ROOM_CREATE, .status = 201,
               .summary = "Create a room or reactivate a removed one", .tag = "Rooms", .handle = create_room});
    table.add({.method = "PUT", .path = "/rooms/{room_id}", .rule = access::admin_key, .body = &ROOM_UPDATE,
               .path_params = room_id, .summary = "Update a room", .tag = "Rooms", .handle = update_room});
    table.add({.method = "DELETE", .path = "/rooms/{room_id}", .rule = access::admin_key, .path_params = room_id,
               .status = 204, .summary = "Remove a room (deactivate it)", .tag = "Rooms", .handle = delete_room});
}

}  // namespace bw::api
