#pragma once
// Who may open a WebSocket: browser pages of this server only, no more
// connections than the server can serve with the descriptors it has, and no
// more from one client address than its share.
#include "server/http/listener.h"
#include "server/http/message.h"
#include "server/http/refusal_log.h"
#include "server/http/server_names.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace bw::hub {

struct ws_admission_limits {
    std::size_t max_connections = 1000;  // sockets at once, handshakes in flight included
    std::size_t max_per_address = 50;    // from one client address
    bool loopback_exempt = true;         // the per-address cap spares 127.0.0.1 and ::1
};

/// Admits WebSocket upgrades on the loop thread, before the handshake. Each
/// admitted socket holds its place from admission until it is closed.
class ws_admission {
public:
    ws_admission(std::shared_ptr<const http::server_names> names, ws_admission_limits limits);

    /// The refusal to answer instead of upgrading, or the hold to keep while
    /// the socket lives (released on any thread).
    http::upgrade_admission check(const http::request& req);
    std::size_t max_connections() const { return limits_.max_connections; }

private:
    /// The places taken, shared with the holds.
    struct places {
        std::mutex mutex;
        std::size_t total = 0;                               // guarded by mutex
        std::unordered_map<std::string, std::size_t> by_ip;  // guarded by mutex
    };
    struct refusal {
        std::string spell_key;  // "*" when the whole server is full, else the address
        std::string detail;     // for the client
        std::string log_text;
    };
    std::optional<std::string> refuse_origin(const http::request& req);
    std::shared_ptr<void> take_place(const std::string& ip, refusal& refused);

    std::shared_ptr<const http::server_names> names_;
    ws_admission_limits limits_;
    std::shared_ptr<places> places_ = std::make_shared<places>();
    http::refusal_log refusals_;
};

}  // namespace bw::hub
