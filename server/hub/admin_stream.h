#pragma once
// The administrators' stream /ws/admin_stats.
#include "server/hub/ws_handlers.h"

#include <string>

namespace bw {
struct app_context;
class worker_pool;
}

namespace bw::hub {

/// Handlers for one /ws/admin_stats connection that presented `key`, checked
/// on `workers`: a wrong or missing key gets the ERROR event and close code 1008.
ws_handlers admin_stream_handlers(app_context& app, worker_pool& workers, std::string key);

}  // namespace bw::hub
