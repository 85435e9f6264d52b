/*
 * Gives the administrator room clean-up by name, the factory reset, a count of stored pages and a
 * relay to connected screens. Changes to rooms, button types and pages run through the room
 * writer, and are kept by calling `keep` once the work is complete. The reset also makes a backup
 * before it enters the writer. The relay bypasses the store and runs on the loop, where the
 * connections live.
 */
#include "server/api/maintenance.h"

#include "server/common/text.h"
#include "server/config/logging.h"
#include "server/hub/connection_manager.h"
#include "server/store/button_types.h"
#include "server/store/pages.h"
#include "server/store/rooms.h"
#include "server/store/schema.h"

namespace bw::api {

namespace {

using http::field_type;
using http::json;
using http::response;

const http::model ROOMS_CLEANUP_BODY{"RoomsCleanupBody", {{"names", field_type::text_list, json::array()}}};
const http::model RELAY_BODY{.name = "BroadcastEvent", .fields = {}, .any_object = true};

response cleanup_rooms(http::call& c) {
    json names = json::array();
    for (const auto& raw : c.body["names"]) {
        std::string name = text::trim(raw.get<std::string>());
        // Blank names are dropped here. If none is left, the room writer is not entered and the
        // answer is 0 deactivated.
        if (!name.empty()) names.push_back(std::move(name));
    }
    int deactivated = 0;
    if (!names.empty()) {
        c.paging.room_writes.apply([&](store::room_writer::write& write) {
            deactivated = store::deactivate_rooms_named(write.db(), names);
            write.keep();
        });
    }
    return response::success(json{{"ok", true}, {"deactivated", deactivated}});
}

// The factory reset replaces every room and button type (a restore from the
// console begins with it): keep a copy of what was there, outside the room
// write lock. A failed copy is logged and the reset goes on.
void back_up_before_reset(const upkeep_services& upkeep) {
    // Only `backup_error` is tolerated: any other exception leaves this function and stops the
    // reset before it has changed anything. Old copies are rotated only after the new one has been
    // made.
    const auto log = logging::get("backup");
    try {
        const auto file = upkeep.backups.make("before-reset");
        upkeep.backups.rotate();
        log->info("Backup before the factory reset: {}", file.path.string());
    } catch (const store::backup_error& e) {
        log->warn("Backup before the factory reset failed (non-fatal): {}", e.what());
    }
}

// Pages refer to their button type, which the reset replaces: without the
// caller's explicit consent to delete them, stored pages refuse the reset.
response reset_defaults(http::call& c) {
    const bool delete_pages = c.query.at("delete_pages").get<bool>();
    bool pages_stored = false;
    {
        // This early look only decides whether a backup is worth making, so that a reset about to
        // be refused does not produce one. The block returns the handle before the backup starts.
        auto db = c.paging.db.get_db();
        pages_stored = store::any_page_stored(db);
    }
    if (delete_pages || !pages_stored) back_up_before_reset(c.upkeep);
    return c.paging.room_writes.apply([&](store::room_writer::write& write) -> response {
        auto& db = write.db();
        // Asked again inside the write, because a page may have been stored since the early look.
        // The 409 leaves before anything is deleted and without `keep`.
        if (delete_pages)
            store::delete_all_pages(db);
        else if (store::any_page_stored(db))
            return response::detail(409, "Cannot reset while pages are stored");
        // Pages are already gone or known to be absent at this point, so no page refers to a
        // button type that is about to be deleted. Rooms and types are replaced in one write, so a
        // failure between the steps does not keep half a reset.
        store::restore_factory_rooms(db);
        store::delete_all_button_types(db);
        store::insert_factory_button_types(db);
        write.keep();
        return response::success();
    });
}

response stored_pages(http::call& c) {
    auto db = c.paging.db.get_db();
    return response::success(json{{"stored_pages", store::count_stored_pages(db)}});
}

response broadcast_event(http::call& c) {
    // Sends directly instead of queueing, which is why the route must stay on the loop. The body
    // goes out as received, without a check of its event name.
    const std::size_t recipients = c.paging.connections.broadcast_now(hub::serialise(c.body));
    return response::success(json{{"status", "sent"}, {"recipients", recipients}});
}

}  // namespace

void add_maintenance_routes(http::route_table& table) {
    using http::access;
    table.add({.method = "POST", .path = "/admin/rooms/cleanup", .rule = access::admin_key,
               .body = &ROOMS_CLEANUP_BODY, .summary = "Deactivate the active rooms of the given names",
               .tag = "Administration", .handle = cleanup_rooms});
    // The default is false, so a request that leaves the parameter out cannot delete pages.
    const std::vector<http::param> delete_pages{{"delete_pages", field_type::boolean, json(false)}};
    table.add({.method = "POST", .path = "/admin/reset-defaults", .rule = access::admin_key, .query = delete_pages,
               .status = 204,
               .summary = "Restore the factory rooms and button types; refused (409) while pages are stored "
                          "unless delete_pages=true, which deletes them in the same transaction",
               .tag = "Administration", .handle = reset_defaults});
    table.add({.method = "GET", .path = "/admin/stored-pages", .rule = access::admin_key,
               .summary = "How many pages are stored, which a factory reset with delete_pages=true deletes",
               .tag = "Administration", .handle = stored_pages});
    // On the loop: the answer counts the registry right after the sends.
    table.add({.method = "POST", .path = "/broadcast", .rule = access::admin_key, .where = http::runs_on::loop,
               .body = &RELAY_BODY, .summary = "Relay a JSON object to every connected screen",
               .tag = "Administration", .handle = broadcast_event});
}

}  // namespace bw::api
