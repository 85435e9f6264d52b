#pragma once
#include "server/http/route.h"

namespace bw::api {

/// Rooms, button types, maintenance, the relay, pages and room state.
void add_paging_routes(http::route_table& table);

}  // namespace bw::api
