#pragma once
// What the paging handlers use.
#include "server/common/clock.h"
#include "server/store/db.h"
#include "server/store/room_writer.h"

namespace bw {

namespace hub {
class connection_manager;
}

/// Rooms, button types, pages and chat: read from the database, written
/// through the room writer, stamped by the clock, sent to the screens.
struct paging_services {
    store::database& db;
    store::room_writer& room_writes;       // every write of rooms, button types and pages
    const bw::clock& clock;
    hub::connection_manager& connections;  // the connected screens: broadcasts and the registry
};

}  // namespace bw
