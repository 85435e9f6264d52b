/*
 * Serves the button types over HTTP: listing them, and creating, updating and deleting them under
 * the admin key. Create and update first turn the body into store fields and check the escalation
 * time, so a bad value is refused before any write begins. Each change then runs inside the shared
 * room writer, where known constraint violations become client errors. A successful change is kept
 * together with a broadcast of the full list, so screens get the whole new state rather than a
 * difference.
 */
#include "server/api/button_types.h"

#include "server/api/paging_events.h"
#include "server/hub/connection_manager.h"
#include "server/store/button_types.h"

namespace bw::api {

namespace {

using http::field_type;
using http::json;
using http::response;

constexpr std::int64_t MIN_ESCALATE_MINUTES = 1;
constexpr std::int64_t MAX_ESCALATE_MINUTES = 120;

// Fields with a default may be left out; label has none. An omitted escalation time becomes null
// here, unlike in the update model.
const http::model BUTTON_TYPE_CREATE{"ButtonTypeCreate",
                                     {{"label", field_type::text, std::nullopt},
                                      {"color", field_type::text, json("#FF0000")},
                                      {"icon", field_type::text, json("")},
                                      {"flash_speed", field_type::text, json("solid")},
                                      {"sound_file", field_type::text, json("")},
                                      {"escalate_after_minutes", field_type::integer_or_null, json(nullptr)}}};
// Absent escalation time: the stored one stays.
const http::model BUTTON_TYPE_UPDATE{"ButtonTypeUpdate",
                                     {{"label", field_type::text, std::nullopt},
                                      {"color", field_type::text, json("#FF0000")},
                                      {"icon", field_type::text, json("")},
                                      {"flash_speed", field_type::text, json("solid")},
                                      {"sound_file", field_type::text, json("")},
                                      {"escalate_after_minutes", field_type::integer_or_null, std::nullopt, true}}};

store::button_type_fields read_input(const json& body) {
    store::button_type_fields in{body["label"].get<std::string>(), body["color"].get<std::string>(),
                                 body["icon"].get<std::string>(), body["flash_speed"].get<std::string>(),
                                 body["sound_file"].get<std::string>()};
    const auto escalation = body.find("escalate_after_minutes");
    // Keeps three cases apart: absent leaves escalation_given false, null sets it with no minutes,
    // and 15 sets it with 15 minutes. The update needs this to tell "leave as stored" from
    // "clear".
    in.escalation_given = escalation != body.end();
    if (in.escalation_given && !escalation->is_null()) in.escalate_after_minutes = escalation->get<std::int64_t>();
    return in;
}

// 422 in the framework's form when the escalation time is outside 1..120 minutes.
std::optional<response> escalation_out_of_range(const store::button_type_fields& in) {
    // Absent and null both pass, as neither carries minutes to check.
    if (!in.escalate_after_minutes) return std::nullopt;
    const std::int64_t minutes = *in.escalate_after_minutes;
    if (minutes >= MIN_ESCALATE_MINUTES && minutes <= MAX_ESCALATE_MINUTES) return std::nullopt;
    const bool low = minutes < MIN_ESCALATE_MINUTES;
    // Reports the bound that was crossed: 0 gives "greater than or equal to 1" and 121 gives "less
    // than or equal to 120", while 1 and 120 themselves pass.
    const std::int64_t bound = low ? MIN_ESCALATE_MINUTES : MAX_ESCALATE_MINUTES;
    const http::problem p{low ? "greater_than_equal" : "less_than_equal",
                          json::array({"body", "escalate_after_minutes"}),
                          std::string("Input should be ") + (low ? "greater" : "less") + " than or equal to " +
                              std::to_string(bound),
                          json(minutes)};
    return response::json_body(422, http::problems_to_json({p}));
}

response label_taken() { return response::detail(400, "Label already exists"); }

/// Keeps `write` and, once committed, tells every screen the button types as they now are.
void keep_and_broadcast(http::call& c, store::room_writer::write& write) {
    // Read through the write's own connection, so the list already includes the change that is
    // about to be committed. It must therefore be called after the insert, update or delete.
    const json all = store::all_button_types(write.db());
    write.keep(c.paging.connections.broadcast_after_commit(events::button_types_full(all)));
}

response list_button_types(http::call& c) {
    auto db = c.paging.db.get_db();
    return response::success(store::all_button_types(db));
}

response create_button_type(http::call& c) {
    const store::button_type_fields in = read_input(c.body);
    if (auto refused = escalation_out_of_range(in)) return std::move(*refused);
    return c.paging.room_writes.apply([&](store::room_writer::write& write) -> response {
        json row;
        try {
            row = store::insert_button_type(write.db(), in);
        } catch (const SQLite::Exception& e) {
            // Only a unique violation is the client's mistake, a label already in use; other
            // database errors are rethrown. The early return skips keep_and_broadcast, so no
            // screen is told of a refused change.
            if (store::is_unique_violation(e)) return label_taken();
            throw;
        }
        keep_and_broadcast(c, write);
        return response::success(row);
    });
}

response update_button_type(http::call& c) {
    const std::int64_t id = c.path_int("bt_id");
    const store::button_type_fields in = read_input(c.body);
    if (auto refused = escalation_out_of_range(in)) return std::move(*refused);
    return c.paging.room_writes.apply([&](store::room_writer::write& write) -> response {
        std::optional<json> row;
        try {
            row = store::update_button_type(write.db(), id, in);
        } catch (const SQLite::Exception& e) {
            if (store::is_unique_violation(e)) return label_taken();
            throw;
        }
        // An empty row means no button type has this id; it is answered before keep_and_broadcast,
        // so nothing is announced.
        if (!row) return response::detail(404, "Button type not found");
        keep_and_broadcast(c, write);
        return response::success(*row);
    });
}

response delete_button_type(http::call& c) {
    const std::int64_t id = c.path_int("bt_id");
    return c.paging.room_writes.apply([&](store::room_writer::write& write) -> response {
        try {
            store::delete_button_type(write.db(), id);
        } catch (const SQLite::Exception& e) {
            // The database's foreign key is what protects a type that pages still refer to.
            // Relying on it avoids a separate check beforehand, and the refusal leaves before
            // anything is kept or broadcast.
            if (store::is_foreign_key_violation(e))
                return response::detail(409, "Button type is in use by existing pages");
            throw;
        }
        keep_and_broadcast(c, write);
        return response::success();
    });
}

}  // namespace

void add_button_type_routes(http::route_table& table) {
    using http::access;
    // The name must agree in three places: this parameter, the braces in the paths and the
    // path_int calls in the handlers.
    const std::vector<http::param> bt_id{{"bt_id", field_type::integer, std::nullopt}};
    table.add({.method = "GET", .path = "/button-types", .summary = "List the button types", .tag = "Button types",
               .handle = list_button_types});
    // The route holds a pointer to its body model, so the model must outlive the table; the models
    // above are namespace-scope constants for that reason. Only the listing names no access rule
    // of its own.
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
