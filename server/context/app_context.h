#pragma once
// What the subsystems of the paging server share.
#include "server/common/clock.h"
#include "server/config/server_config.h"
#include "server/context/handler_services.h"
#include "server/store/backup_folder.h"
#include "server/store/db.h"
#include "server/store/room_writer.h"
#include "server/store/secrets.h"

namespace bw {

namespace hub {
class connection_manager;
class heartbeat_manager;
}

/// Owns the database and what is built on it, and hands each family of
/// handlers the services it uses.
struct app_context {
    app_context(config::server_config c, const bw::clock& clk, hub::connection_manager& m,
                hub::heartbeat_manager& hb, store::open_mode db_mode = store::open_mode::read_write)
        : cfg(std::move(c)),
          db(cfg.db_path, db_mode),
          room_writes(db),
          secrets(cfg.data_dir / "secret.key"),
          backups(db, cfg.data_dir / "backups", clk),
          clock(clk),
          manager(m),
          heartbeat(hb) {}
    app_context(const app_context&) = delete;
    app_context& operator=(const app_context&) = delete;

    config::server_config cfg;
    store::database db;
    store::room_writer room_writes;  // every write of rooms, button types and pages
    store::secret_box secrets;
    store::backup_folder backups;  // backups/ in the data folder
    const bw::clock& clock;
    hub::connection_manager& manager;
    hub::heartbeat_manager& heartbeat;

    paging_services paging{db, room_writes, clock, manager};
    staff_services staff{db, clock, cfg.session_ttl_days};
    settings_services settings{db, secrets, clock};
    device_services devices{db, manager, heartbeat, clock};
    upkeep_services upkeep{db, backups};

    /// The services of every family, for the routers.
    handler_services handlers() const { return {paging, staff, settings, devices, upkeep, cfg}; }
};

}  // namespace bw
