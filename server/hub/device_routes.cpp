/*
 * Serves the list of connected devices and a PING to one of them. Both routes are registered for
 * the loop thread, where the registry they walk has to be read.
 */
#include "server/hub/device_routes.h"

#include "server/hub/heartbeat.h"

namespace bw::hub {

namespace {

http::response list_devices(http::call& c) { return http::response::success(c.devices.connections.device_list()); }

http::response ping_device(http::call& c) {
    const std::string& device_id = c.path_text("device_id");
    for (const auto& entry : c.devices.connections.clients()) {
        // The first entry in accept order with this id decides the answer; a later one with the
        // same id is not tried, even when the send fails.
        if (entry->device_id != device_id) continue;
        // Stamped before the send, because the heartbeat's handle_pong measures the latency from
        // this time.
        entry->last_ping_at = c.devices.clock.steady();
        if (!entry->ws->send(serialise(ping_event(c.devices.clock.now()))))
            return http::response::detail(503, "Device unreachable");
        return http::response::success(json{{"status", "sent"}});
    }
    return http::response::detail(404, "Device not found");
}

}  // namespace

void add_device_routes(http::route_table& table) {
    using http::access;
    using http::runs_on;
    table.add({.method = "GET", .path = "/devices", .rule = access::open, .where = runs_on::loop, .status = 200,
               .summary = "Connected devices", .tag = "devices", .handle = list_devices});
    table.add({.method = "POST",
               .path = "/devices/ping/{device_id}",
               .rule = access::admin_key,
               .where = runs_on::loop,
               .path_params = {{"device_id", http::field_type::text}},
               .status = 200,
               .summary = "Ping one device",
               .tag = "devices",
               .handle = ping_device});
}

}  // namespace bw::hub
