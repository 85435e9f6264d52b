#pragma once
#include "server/http/route.h"

namespace bw::integrations {

/// The Open Dental REST relay: status, configure, appointments.
void add_opendental_routes(http::route_table& table);

}  // namespace bw::integrations
