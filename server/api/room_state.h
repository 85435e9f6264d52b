#pragma once
#include "server/http/route.h"

namespace bw::api {

/// A room's live state: status, sticky note and snooze.
void add_room_state_routes(http::route_table& table);

}  // namespace bw::api
