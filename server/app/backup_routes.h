#pragma once
#include "server/http/route.h"

namespace bw {

/// The administrator's backups: the newest one and "back up now".
void add_backup_routes(http::route_table& table);

}  // namespace bw
