#include "server/api/button_types.h"

#include "server/api/paging_events.h"
#include "server/app/app_context.h"
#include "server/hub/connection_manager.h"
#include "server/store/button_types.h"

namespace bw::api {

namespace {

using http::field_type;
using http::json;
using http::response;

const http::model BUTTON_TYPE_CREATE{"ButtonTypeCreate",
                                     {{"label", field_type::text, std::nullopt},
                                      {"color", field_type::text, json("#FF0000")},
                                      {"icon", field_type::text, json("")},
                                      {"flash_speed", field_type::text, json("solid")},
                                      {"sound_file", field_type::text, json("")}}};
const http::model BUTTON_TYPE_UPDATE{"ButtonTypeUpdate", BUTTON_TYPE_CREATE.fields};

store::button_type_fields read_input(const json& body) {
    return {body["label"].get<std::string>(), body["color"].get<std::string>(), body["icon"].get<std::string>(),
            body["flash_speed"].get<std::string>(), body["sound_file"].get<std::string>()};
}

response label_taken() { return response::detail(400, "Label already exists"); }

/// Commits `write` and tells every screen the button types as they now are.
void commit_and_broadcast(http::call& c, store::room_writer::write& write) {
    const json all = store::all_button_types(write.db());
    write.commit(c.app.manager.broadcast_after_commit(events::button_types_full(all)));
}

response list_button_types(http::call& c) {
    auto db = c.app.db.get_db();
    return response::success(store::all_button_types(db));
}

response create_button_type(http::call& c) {
    auto write = c.app.room_writes.begin();
    json row;
    try {
        row = store::insert_button_type(write.db(), read_input(c.body));
    } catch (const SQLite::Exception& e) {
        if (store::is_unique_violation(e)) return label_taken();
        throw;
    }
    commit_and_broadcast(c, write);
    return response::success(row);
}

response update_button_type(http::call& c) {
    const std::int64_t id = c.path_int("bt_id");
    auto write = c.app.room_writes.begin();
    std::optional<json> row;
    try {
        row = store::update_button_type(write.db(), id, read_input(c.body));
    } catch (const SQLite::Exception& e) {
        if (store::is_unique_violation(e)) return label_taken();
        throw;
    }
    if (!row) return response::detail(404, "Button type not found");
    commit_and_broadcast(c, write);
    return response::success(*row);
}

response delete_button_type(http::call& c) {
    const std::int64_t id = c.path_int("bt_id");
    auto write = c.app.room_writes.begin();
    try {
        store::delete_button_type(write.db(), id);
    } catch (const SQLite::Exception& e) {
        if (store::is_foreign_key_violation(e)) return response::detail(409, "Button type is in use by existing pages");
        throw;
    }
    commit_and_broadcast(c, write);
    return response::success();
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
