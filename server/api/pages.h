#pragma once
#include "server/http/route.h"

namespace bw::api {

/// Pages: listing, raising one, acknowledging, raising one for every active room.
void add_page_routes(http::route_table& table);

}  // namespace bw::api
