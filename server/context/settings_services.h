#pragma once
// What the Open Dental handlers and the bridge plug-in's settings use.
#include "server/common/clock.h"
#include "server/store/db.h"
#include "server/store/secrets.h"

namespace bw {

/// The integration settings: kept in the database, the secret ones sealed by
/// the secret box; the clock names the day whose appointments are asked for.
struct settings_services {
    store::database& db;
    const store::secret_box& secrets;
    const bw::clock& clock;
};

}  // namespace bw
