#pragma once
// Row reads and the write lock shared by the room, button-type, page and room-state operations.
#include <cstdint>
#include <mutex>
#include <optional>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

namespace bw::api {

using json = nlohmann::ordered_json;

/// Held around every write of `rooms`, `button_types` or `pages` in this
/// process, from the timestamp and check before the write to the broadcast
/// after the commit, so that checks and writes never interleave and events
/// leave in commit order (screens match pages to tiles by room name).
std::unique_lock<std::mutex> lock_room_writes();

/// Every `button_types` row, ascending id.
json all_button_types(SQLite::Database& db);
/// The row that a one-row `INSERT/UPDATE ... RETURNING *` gives, or absent
/// when it touched none; resets the statement so that the transaction can commit.
std::optional<json> returned_row(SQLite::Statement& write);

}  // namespace bw::api
