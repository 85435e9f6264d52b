#pragma once
#include "server/app/app_services.h"
#include "server/http/route.h"

namespace bw::integrations {

/// Open Dental database bridge, REST relay and bridge plug-in routes.
void add_integration_routes(http::route_table& table);
/// Loads the optional bridge plug-in and registers it in the integration
/// stage; sets app.bridge when a plug-in was loaded.
void register_integration_services(app_context& app, service_registry& services);

}  // namespace bw::integrations
