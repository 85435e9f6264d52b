/*
 * Lists, creates, updates and removes rooms. The create and update handlers clean and check their
 * input first, then test the name, change the row and prepare the broadcast in one
 * room_writes.apply callback. Removal only deactivates a room, which is why creating one may find
 * an inactive room of the same name and bring it back. The three changing routes ask for the admin
 * key.
 */
#include "server/api/rooms.h"

#include "server/api/paging_events.h"
#include "server/common/text.h"
#include "server/hub/connection_manager.h"
#include "server/store/rooms.h"

namespace bw::api {

namespace {

using http::field_type;
using http::json;
using http::response;

/// The most rooms that may be active at once (the clients' grid has twelve slots).
constexpr int ROOM_GRID_HARD_LIMIT = 12;

const http::model ROOM_CREATE{"RoomCreate",
                              {{"name", field_type::text, std::nullopt},
                               {"description", field_type::text, json("")},
                               {"color", field_type::text, json("#2196F3")}}};
// Copies the fields of ROOM_CREATE, which must stay defined above it. The defaults come along: an
// update without `color` hands "#2196F3" to the store, not the room's old colour.
const http::model ROOM_UPDATE{"RoomUpdate", ROOM_CREATE.fields};

using store::room_fields;

// Name and description are trimmed, the colour is passed as sent. The values are positional, so
// their order must match the members of room_fields.
room_fields read_input(const json& body) {
    return {text::trim(body["name"].get<std::string>()), text::trim(body["description"].get<std::string>()),
            body["color"].get<std::string>()};
}

response list_rooms(http::call& c) {
    auto db = c.paging.db.get_db();
    return response::success(store::active_rooms(db));
}

response create_room(http::call& c) {
    const room_fields in = read_input(c.body);
    // Tested after trimming, so a name of blanks is refused too.
    if (in.name.empty()) return response::detail(400, "Room name is required");
    return c.paging.room_writes.apply([&](store::room_writer::write& write) -> response {
        auto& db = write.db();
        // Comes before the name lookup, so reactivating a room also counts against the limit. With
        // 11 active rooms one more is let in; with 12, even a duplicate name gets this message.
        if (store::active_room_count(db) >= ROOM_GRID_HARD_LIMIT)
            return response::detail(400, "Maximum 12 rooms reached");
        // The case-blind test and the write share one write transaction, so no
        // other writer can take the name in between.
        const auto existing = store::room_named(db, in.name);
        if (existing && existing->active) return response::detail(400, "Room name already exists");
        // A removed room of that name keeps its id and takes the new fields; otherwise a new row
        // is made. The route answers 201 for both.
        const json row = existing ? store::reactivate_room(db, existing->id, in) : store::insert_room(db, in);
        write.keep(c.paging.connections.broadcast_after_commit(events::room_config(row)));
        return response::success(row);
    });
}

response update_room(http::call& c) {
    const room_fields in = read_input(c.body);
    if (in.name.empty()) return response::detail(400, "Room name is required");
    const std::int64_t id = c.path_int("room_id");
    return c.paging.room_writes.apply([&](store::room_writer::write& write) -> response {
        // The id leaves the room itself out of the search, so it can be saved under its own name.
        // Unlike create_room, any match refuses, without a look at `active`. This runs before the
        // row is looked for, so an unknown id with a taken name gets 400, not 404.
        if (store::room_named(write.db(), in.name, id)) return response::detail(400, "Room name already exists");
        const auto row = store::update_room(write.db(), id, in);
        if (!row) return response::detail(404, "Room not found");
        write.keep(c.paging.connections.broadcast_after_commit(events::room_config(*row)));
        return response::success(*row);
    });
}

response delete_room(http::call& c) {
    const std::int64_t id = c.path_int("room_id");
    // No result is checked, so removing the same room again also gets 204 and another event.
    c.paging.room_writes.apply([&](store::room_writer::write& write) {
        store::deactivate_room(write.db(), id);
        write.keep(c.paging.connections.broadcast_after_commit(events::room_deleted(id)));
    });
    return response::success();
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
