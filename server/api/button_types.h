#pragma once
#include "server/http/route.h"

namespace bw::api {

/// Button types (alert types): the open listing and the administrator's writes.
void add_button_type_routes(http::route_table& table);

}  // namespace bw::api
