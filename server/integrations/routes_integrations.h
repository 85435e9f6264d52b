#pragma once
#include "server/context/service_registry.h"
#include "server/http/route.h"

#include <memory>

namespace bw::integrations {

class bridge_host;

/// Open Dental database bridge, REST relay and bridge plug-in routes;
/// `bridge` is the loaded plug-in, if any.
void add_integration_routes(http::route_table& table, std::shared_ptr<bridge_host> bridge);
/// Loads the optional bridge plug-in, which works with the paging and settings
/// services of `app`; null when there is none.
std::shared_ptr<bridge_host> load_bridge(const app_context& app);
/// Registers the loaded plug-in `bridge` in the integration stage.
void register_bridge_service(service_registry& services, std::shared_ptr<bridge_host> bridge);

}  // namespace bw::integrations
