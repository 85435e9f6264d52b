#pragma once
// Who may open a WebSocket: browser pages of this server only, and no more
// connections than the server can serve with the descriptors it has.
#include "server/http/message.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace bw::hub {

class connection_manager;
class heartbeat_manager;

/// True when a browser `Origin` may open a WebSocket on the server reached
/// as `host` (the request's Host header): no Origin (clients that are not
/// browsers), an Origin on the same host at any port, or a loopback name.
bool origin_allowed(const std::string* origin, std::string_view host);

/// Admits WebSocket upgrades on the loop thread, before the handshake.
class ws_admission {
public:
    /// At most `max_connections` sockets at once: the clients of `screens`
    /// and the administrators' streams of `admins`.
    ws_admission(const connection_manager& screens, const heartbeat_manager& admins, std::size_t max_connections)
        : screens_(screens), admins_(admins), max_(max_connections) {}

    /// The refusal to answer instead of upgrading, or absent to go on.
    std::optional<http::response> check(const http::request& req);
    std::size_t max_connections() const { return max_; }

private:
    const connection_manager& screens_;
    const heartbeat_manager& admins_;
    std::size_t max_;
    bool full_logged_ = false;  // one warning per spell at the cap
};

}  // namespace bw::hub
