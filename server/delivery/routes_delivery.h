#pragma once
#include "server/context/service_registry.h"
#include "server/http/route.h"

#include <chrono>

namespace bw::delivery {

/// GET / on the base port: the web client in the full layout.
void add_delivery_routes(http::route_table& table);
/// The phone application's one route: GET / in the phone layout.
http::route_table phone_routes();
/// Registers the mDNS advertisement in the advertisement stage; a failed
/// registration is tried again every `retry`.
void register_mdns_service(service_registry& services, std::chrono::milliseconds retry);

}  // namespace bw::delivery
