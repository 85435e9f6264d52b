#pragma once
#include "server/http/route.h"

namespace bw::hub {
class client_protocol;
}

namespace bw {
struct paging_services;
}

namespace bw::api {

/// Rooms, button types, maintenance, the relay, pages and room state.
void add_paging_routes(http::route_table& table);

/// Hooks the WebSocket ACK and ON_MY_WAY paths into the client protocol; the
/// answers are stored and broadcast with `paging`.
void install_websocket_page_answers(hub::client_protocol& protocol, const paging_services& paging);

}  // namespace bw::api
