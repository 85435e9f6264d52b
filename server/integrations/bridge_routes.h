#pragma once
#include "server/http/route.h"

namespace bw::integrations {

/// POST /od_bridge/sync-now: one immediate poll by the bridge plug-in.
void add_bridge_routes(http::route_table& table);

}  // namespace bw::integrations
