/*
 * Turns a registry entry into its JSON device record.
 */
#include "server/hub/client_info.h"

#include <cmath>

namespace bw::hub {

json client_info::to_dict() const {
    json latency = nullptr;
    // A missing latency and one of exactly 0.0 both stay null. Others are rounded to one decimal:
    // 12.34 becomes 123.4, then 123, then 12.3.
    if (latency_ms && *latency_ms != 0.0) latency = std::round(*latency_ms * 10.0) / 10.0;
    return json{{"id", client_id},
                {"ip", ip},
                {"device_id", device_id},
                {"room_name", room_name},
                {"device_name", shown_name()},
                {"user_id", user_id},
                {"user_name", user_name},
                {"connected_at", format_timestamp_seconds(connected_at)},
                {"last_seen", format_timestamp_seconds(last_seen)},
                {"latency_ms", latency},
                {"status", status}};
}

}  // namespace bw::hub
