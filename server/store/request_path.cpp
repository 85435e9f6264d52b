#include "server/store/request_path.h"

#include "server/store/button_types.h"
#include "server/store/open_pages.h"
#include "server/store/pages.h"
#include "server/store/rooms.h"
#include "server/store/users.h"

namespace bw::store {

void prepare_request_path(SQLite::Database& db) {
    active_rooms(db);
    all_button_types(db);
    open_pages(db);
    // Lookups of ids and tokens that do not exist: prepared, and their indexes read.
    active_room_name(db, 0);
    button_type_look(db, 0);
    prepare_page_writes(db);
    user_by_id(db, 0);
    session_user(db, "", "", "");
}

}  // namespace bw::store
