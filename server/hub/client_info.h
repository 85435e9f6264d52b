#pragma once
// One entry of the registry of connected client sockets.
#include "server/common/clock.h"
#include "server/hub/ws_link.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace bw::hub {

using json = nlohmann::ordered_json;

/// One connected client socket (`ClientInfo`). Loop thread only.
struct client_info {
    std::shared_ptr<ws_link> ws;
    std::string ip;
    time_point connected_at;
    std::uint64_t client_id = 0;
    std::string device_id;
    std::string room_name;
    std::string device_name;
    std::int64_t user_id = 0;
    std::string user_name;
    time_point last_seen;                     // shown in device records
    steady_point heard_at;                    // last_seen on the monotonic clock: silence is measured from it
    std::optional<steady_point> last_ping_at;  // monotonic: latency is measured from it
    std::optional<double> latency_ms;
    std::string status = "online";

    /// The device record (`to_dict`), keys in the published order.
    json to_dict() const;
    /// A sign of life at the clock's current time.
    void seen(const bw::clock& clock) {
        last_seen = clock.now();
        heard_at = clock.steady();
    }
    /// device_name, or the address when it is empty.
    const std::string& shown_name() const { return device_name.empty() ? ip : device_name; }
};

}  // namespace bw::hub
