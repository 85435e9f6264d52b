/*
 * Reads the button_types table in id order as JSON rows.
 */
#include "server/api/paging_rows.h"

#include "server/store/db.h"

namespace bw::api {

json all_button_types(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT * FROM button_types ORDER BY id");
    return store::rows_to_json(q);
}

}  // namespace bw::api
