#pragma once
#include "server/http/route.h"

namespace bw::hub {

/// GET /devices and POST /devices/ping/{device_id}.
void add_device_routes(http::route_table& table);

}  // namespace bw::hub
