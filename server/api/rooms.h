#pragma once
#include "server/http/route.h"

namespace bw::api {

/// Rooms: the open listing and the administrator's create, update and delete.
void add_room_routes(http::route_table& table);

}  // namespace bw::api
