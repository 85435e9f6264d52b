#include "server/integrations/bridge_routes.h"

#include "server/app_context.h"
#include "server/integrations/bridge_host.h"
#include "server/integrations/integration_route.h"

namespace bw::integrations {

namespace {

http::response od_bridge_sync_now(http::call& c) {
    if (!c.app.bridge) return http::response::detail(503, "Open Dental bridge plug-in is not available on this server");
    if (!c.app.bridge->sync_now())
        return http::response::detail(429, "Two syncs are already running; try again when one has finished.");
    return http::response::json_body(200, http::json{{"ok", true}, {"message", "Sync triggered."}});
}

}  // namespace

void add_bridge_routes(http::route_table& table) {
    table.add(integration_route("POST", "/od_bridge/sync-now", http::access::open, nullptr,
                                "Ask the bridge plug-in for an immediate poll", od_bridge_sync_now));
}

}  // namespace bw::integrations
