#pragma once
// The OpenAPI 3 description, generated from the route table.
#include "server/http/route.h"

namespace bw::http {

json build_openapi(const route_table& table, const std::string& title, const std::string& version);

}  // namespace bw::http
