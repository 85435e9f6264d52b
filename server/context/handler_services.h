#pragma once
// What route handlers are handed.
#include "server/config/server_config.h"
#include "server/context/device_services.h"
#include "server/context/paging_services.h"
#include "server/context/settings_services.h"
#include "server/context/staff_services.h"
#include "server/context/upkeep_services.h"

namespace bw {

/// The services of every family and the server's configuration; a handler
/// uses those of its own family.
struct handler_services {
    paging_services paging;
    staff_services staff;
    settings_services settings;
    device_services devices;
    upkeep_services upkeep;
    const config::server_config& cfg;
};

}  // namespace bw
