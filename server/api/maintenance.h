#pragma once
#include "server/http/route.h"

namespace bw::api {

/// The administrator's maintenance: room clean-up by name, factory reset, event relay.
void add_maintenance_routes(http::route_table& table);

}  // namespace bw::api
