#pragma once
#include "server/http/route.h"

namespace bw {

/// GET /health, /openapi.json and the /docs page with its local assets.
void add_core_routes(http::route_table& table);

}  // namespace bw
