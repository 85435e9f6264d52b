#pragma once
// The administrators' stream /ws/admin_stats.
#include "server/hub/ws_handlers.h"

#include <string>

namespace bw {
struct device_services;
struct staff_services;
class worker_pool;
}

namespace bw::hub {

/// Handlers for one /ws/admin_stats connection that presented `key`, checked
/// against `staff` on `workers`: a wrong or missing key gets the ERROR event
/// and close code 1008; an admitted one gets the heartbeat's statistics.
ws_handlers admin_stream_handlers(const device_services& devices, const staff_services& staff, worker_pool& workers,
                                  std::string key);

}  // namespace bw::hub
