#pragma once
#include "server/http/route.h"

namespace bw::hub {
class client_protocol;
}

namespace bw {
struct paging_services;
}

namespace bw::api {

struct sign_in_guards;

/// Staff users and sign-in (guarded by `sign_ins`, on the sign-in workers),
/// staff chat and the analytics summary.
void add_staff_routes(http::route_table& table, sign_in_guards& sign_ins);
/// Hooks the WebSocket CHAT_MESSAGE path into the client protocol; messages
/// are stored and sent with `paging`.
void install_websocket_chat(hub::client_protocol& protocol, const paging_services& paging);

}  // namespace bw::api
