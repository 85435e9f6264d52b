#include "server/integrations/routes_integrations.h"

#include "server/app/app_context.h"
#include "server/integrations/bridge_host.h"
#include "server/integrations/bridge_routes.h"
#include "server/integrations/od_bridge_routes.h"
#include "server/integrations/opendental_routes.h"

namespace bw::integrations {

void add_integration_routes(http::route_table& table) {
    add_od_bridge_routes(table);
    add_opendental_routes(table);
    add_bridge_routes(table);
}

void register_integration_services(app_context& app, service_registry& services) {
    app.bridge = nullptr;
    std::shared_ptr<bridge_host> host =
        bridge_host::load(app, plugin_dir(app.cfg.install_dir), app.cfg.install_dir / "bellwick.cfg");
    if (!host) return;
    app.bridge = host.get();
    services.add(stage::integrations,
                 startup_service{"od_bridge", [host](app_context&, event_loop& loop) { host->start(loop); },
                                 [host] { host->stop(); }});
}

}  // namespace bw::integrations
