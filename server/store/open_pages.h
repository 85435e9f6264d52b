#pragma once
// Reads of the open (unacknowledged) pages. They run on `idx_pages_open`, a
// partial index holding only open pages, so their cost follows the number of
// open pages and not the length of the stored history.
#include "server/store/db.h"

namespace bw::store {

/// The open pages joined to their room and button type, oldest first: the
/// `active_pages` of the INIT snapshot.
extern const char* const OPEN_PAGES_SQL;

/// Runs OPEN_PAGES_SQL on `db`.
json open_pages(SQLite::Database& db);

}  // namespace bw::store
