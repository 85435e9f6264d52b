#include "server/integrations/bridge_routes.h"

#include "server/app/app_context.h"
#include "server/integrations/bridge_host.h"

namespace bw::integrations {

namespace {

http::response od_bridge_sync_now(http::call& c) {
    if (!c.app.bridge) return http::response::detail(503, "Open Dental bridge plug-in is not available on this server");
    if (!c.app.bridge->sync_now())
        return http::response::detail(429, "Two syncs are already running; try again when one has finished.");
    return http::response::success(http::json{{"ok", true}, {"message", "Sync triggered."}});
}

}  // namespace

void add_bridge_routes(http::route_table& table) {
    table.add({.method = "POST", .path = "/od_bridge/sync-now", .where = http::runs_on::integration,
               .summary = "Ask the bridge plug-in for an immediate poll", .tag = "Open Dental",
               .handle = od_bridge_sync_now});
}

}  // namespace bw::integrations
