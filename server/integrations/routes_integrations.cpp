/*
 * Joins the integration routes and ties the plug-in's start and stop to the service registry, with
 * one shared bridge_host behind both.
 */
#include "server/integrations/routes_integrations.h"

#include "server/context/app_context.h"
#include "server/integrations/bridge_host.h"
#include "server/integrations/bridge_routes.h"
#include "server/integrations/od_bridge_routes.h"
#include "server/integrations/opendental_routes.h"

namespace bw::integrations {

void add_integration_routes(http::route_table& table, std::shared_ptr<bridge_host> bridge) {
    add_od_bridge_routes(table, bridge);
    add_opendental_routes(table);
    // Last use of the pointer, so it is moved; the earlier call must copy it.
    add_bridge_routes(table, std::move(bridge));
}

std::shared_ptr<bridge_host> load_bridge(const app_context& app) {
    return bridge_host::load(app.paging, app.settings, plugin_dir(app.cfg.install_dir),
                             app.cfg.install_dir / "bellwick.cfg");
}

// Both callbacks hold a copy, keeping the host alive while registered. They call through it
// without a null check, so pass only a loaded bridge.
void register_bridge_service(service_registry& services, std::shared_ptr<bridge_host> bridge) {
    services.add(stage::integrations,
                 startup_service{"od_bridge", [bridge](app_context&, event_loop& loop) { bridge->start(loop); },
                                 [bridge] { bridge->stop(); }});
}

}  // namespace bw::integrations
