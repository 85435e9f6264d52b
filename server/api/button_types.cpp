#include "server/api/button_types.h"

#include "server/api/paging_events.h"
#include "server/api/paging_rows.h"
#include "server/app_context.h"
#include "server/hub/connection_manager.h"
#include "server/store/db.h"

namespace bw::api {

namespace {

using http::field_type;
using http::response;

const http::model BUTTON_TYPE_CREATE{"ButtonTypeCreate",
                                     {{"label", field_type::text, std::nullopt},
                                      {"color", field_type::text, json("#FF0000")},
                                      {"icon", field_type::text, json("")},
                                      {"flash_speed", field_type::text, json("solid")},
                                      {"sound_file", field_type::text, json("")}}};
const http::model BUTTON_TYPE_UPDATE{"ButtonTypeUpdate", BUTTON_TYPE_CREATE.fields};

/// Binds label, colour, icon, flash speed and sound file to parameters 1 to 5.
void bind_fields(SQLite::Statement& stmt, const json& body) {
    int index = 1;
    for (const char* name : {"label", "color", "icon", "flash_speed", "sound_file"})
        stmt.bind(index++, body[name].get<std::string>());
}

response label_taken() { return response::detail(400, "Label already exists"); }

response list_button_types(http::call& c) {
    auto db = c.app.db.get_db();
    return response::json_body(200, all_button_types(db));
}

response create_button_type(http::call& c) {
    auto write = c.app.room_writes.begin();
    auto& db = write.db();
    json row;
    try {
        SQLite::Statement ins(db, "INSERT INTO button_types (label, color, icon, flash_speed, sound_file) "
                                  "VALUES (?, ?, ?, ?, ?) RETURNING *");
        bind_fields(ins, c.body);
        row = *store::returned_row(ins);
    } catch (const SQLite::Exception& e) {
        if (store::is_unique_violation(e)) return label_taken();
        throw;
    }
    const json all = all_button_types(db);
    write.commit();
    c.app.manager.broadcast(events::button_types_full(all));
    return response::json_body(201, row);
}

response update_button_type(http::call& c) {
    const std::int64_t id = c.path_int("bt_id");
    auto write = c.app.room_writes.begin();
    auto& db = write.db();
    std::optional<json> row;
    try {
        SQLite::Statement up(db, "UPDATE button_types SET label = ?, color = ?, icon = ?, flash_speed = ?, "
                                 "sound_file = ? WHERE id = ? RETURNING *");
        bind_fields(up, c.body);
        up.bind(6, id);
        row = store::returned_row(up);
    } catch (const SQLite::Exception& e) {
        if (store::is_unique_violation(e)) return label_taken();
        throw;
    }
    if (!row) return response::detail(404, "Button type not found");
    const json all = all_button_types(db);
    write.commit();
    c.app.manager.broadcast(events::button_types_full(all));
    return response::json_body(200, *row);
}

response delete_button_type(http::call& c) {
    const std::int64_t id = c.path_int("bt_id");
    auto write = c.app.room_writes.begin();
    auto& db = write.db();
    try {
        SQLite::Statement del(db, "DELETE FROM button_types WHERE id = ?");
        del.bind(1, id);
        del.exec();
    } catch (const SQLite::Exception& e) {
        if (store::is_foreign_key_violation(e)) return response::detail(409, "Button type is in use by existing pages");
        throw;
    }
    const json all = all_button_types(db);
    write.commit();
    c.app.manager.broadcast(events::button_types_full(all));
    return response::empty(204);
}

}  // namespace

void add_button_type_routes(http::route_table& table) {
    using http::access;
    const std::vector<http::param> bt_id{{"bt_id", field_type::integer, std::nullopt}};
    table.add({.method = "GET", .path = "/button-types", .summary = "List the button types", .tag = "Button types",
               .handle = list_button_types});
    table.add({.method = "POST", .path = "/button-types", .rule = access::admin_key, .body = &BUTTON_TYPE_CREATE,
               .status = 201, .summary = "Create a button type", .tag = "Button types",
               .handle = create_button_type});
    table.add({.method = "PUT", .path = "/button-types/{bt_id}", .rule = access::admin_key,
               .body = &BUTTON_TYPE_UPDATE, .path_params = bt_id, .summary = "Update a button type",
               .tag = "Button types", .handle = update_button_type});
    table.add({.method = "DELETE", .path = "/button-types/{bt_id}", .rule = access::admin_key, .path_params = bt_id,
               .status = 204, .summary = "Delete a button type", .tag = "Button types",
               .handle = delete_button_type});
}

}  // namespace bw::api
