#pragma once
#include "server/http/route.h"

#include <memory>

namespace bw::integrations {

class bridge_host;

/// The Open Dental database operations: configure, auto-sync, status, today,
/// test. `bridge` (the loaded plug-in, or null) gives the status its last sync.
void add_od_bridge_routes(http::route_table& table, std::shared_ptr<bridge_host> bridge);

}  // namespace bw::integrations
