#include "server/api/paging_rows.h"

#include "server/store/db.h"

namespace bw::api {

std::unique_lock<std::mutex> lock_room_writes() {
    static std::mutex room_writes;
    return std::unique_lock(room_writes);
}

json all_button_types(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT * FROM button_types ORDER BY id");
    return store::rows_to_json(q);
}

std::optional<json> returned_row(SQLite::Statement& write) {
    if (!write.executeStep()) return std::nullopt;
    json row = store::row_to_json(write);
    write.reset();
    return row;
}

}  // namespace bw::api
