#pragma once
#include "server/http/route.h"

namespace bw::hub {
class client_protocol;
}

namespace bw::api {

/// Staff users and sign-in, staff chat and the analytics summary.
void add_staff_routes(http::route_table& table);
/// Hooks the WebSocket CHAT_MESSAGE path into the client protocol.
void install_websocket_chat(hub::client_protocol& protocol);

}  // namespace bw::api
