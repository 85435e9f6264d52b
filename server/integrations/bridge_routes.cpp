/*
 * Registers the route that asks the bridge plug-in for a poll and answers at once with the poll's
 * number, not its result. A server without the plug-in answers 503.
 */
#include "server/integrations/bridge_routes.h"

#include "server/integrations/bridge_host.h"

namespace bw::integrations {

namespace {

http::response od_bridge_sync_now(bridge_host* bridge) {
    if (!bridge) return http::response::detail(503, "Open Dental bridge plug-in is not available on this server");
    const auto number = bridge->sync_now();
    // The text says "Two", so it has to change together with MAX_MANUAL_SYNCS, which sets when
    // sync_now refuses.
    if (!number) return http::response::detail(429, "Two syncs are already running; try again when one has finished.");
    // `sync` names this poll in the status answer's `last_sync` once it has finished.
    return http::response::success(http::json{{"ok", true}, {"message", "Sync triggered."}, {"sync", *number}});
}

}  // namespace

void add_bridge_routes(http::route_table& table, std::shared_ptr<bridge_host> bridge) {
    // The handler holds its own shared_ptr, so the bridge lives at least as long as the route.
    table.add({.method = "POST", .path = "/od_bridge/sync-now", .where = http::runs_on::integration,
               .summary = "Ask the bridge plug-in for an immediate poll", .tag = "Open Dental",
               .handle = [bridge](http::call&) { return od_bridge_sync_now(bridge.get()); }});
}

}  // namespace bw::integrations
