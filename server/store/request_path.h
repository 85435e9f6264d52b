#pragma once
// The statements that requests and screens run most, made ready before the first request.
#include <SQLiteCpp/Database.h>

namespace bw::store {

/// Prepares on `db` the statements of raising a page, of the screens'
/// snapshot (rooms, button types, open pages) and of the session and user
/// lookups, running the reads once so that the connection's page cache holds
/// what they read. Meant for a connection that keeps its statements.
void prepare_request_path(SQLite::Database& db);

}  // namespace bw::store
