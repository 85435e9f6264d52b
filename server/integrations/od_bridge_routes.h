#pragma once
#include "server/http/route.h"

namespace bw::integrations {

/// The Open Dental database operations: configure, status, today, test.
void add_od_bridge_routes(http::route_table& table);

}  // namespace bw::integrations
