#pragma once
#include "server/http/route.h"

namespace bw::hub {
class client_protocol;
}

namespace bw::api {

class login_lockout;

/// Staff users and sign-in (counting failures in `login_fails`), staff chat
/// and the analytics summary.
void add_staff_routes(http::route_table& table, login_lockout& login_fails);
/// Hooks the WebSocket CHAT_MESSAGE path into the client protocol.
void install_websocket_chat(hub::client_protocol& protocol);

}  // namespace bw::api
