#pragma once
// What the health, backup and reset handlers use.
#include "server/store/backup_folder.h"
#include "server/store/db.h"

namespace bw {

/// The database's upkeep: its condition and its backups.
struct upkeep_services {
    store::database& db;
    store::backup_folder& backups;  // backups/ in the data folder
};

}  // namespace bw
