#pragma once
#include "server/http/route.h"

#include <memory>

namespace bw::integrations {

class bridge_host;

/// POST /od_bridge/sync-now: one immediate poll by the bridge plug-in
/// `bridge` (503 when no plug-in was loaded).
void add_bridge_routes(http::route_table& table, std::shared_ptr<bridge_host> bridge);

}  // namespace bw::integrations
