#pragma once
// What the screen protocol, the admin stream and the device handlers use.
#include "server/common/clock.h"
#include "server/store/db.h"

namespace bw {

namespace hub {
class connection_manager;
class heartbeat_manager;
}

/// The connected screens: their registry, the heartbeat that watches them,
/// the clock of their signs of life and the database their INIT is read from.
struct device_services {
    store::database& db;
    hub::connection_manager& connections;
    hub::heartbeat_manager& heartbeat;
    const bw::clock& clock;
};

}  // namespace bw
