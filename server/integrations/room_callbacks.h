#pragma once
// Reads and writes the bridge plug-in asks for, on the caller's thread.
#include "server/store/db.h"
#include "server/store/secrets.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace bw::integrations {

using json = nlohmann::ordered_json;

/// Every active room as {id, name, description, color}, in table order;
/// empty when the database cannot be read (`get_all_rooms_sync`).
json get_all_rooms_sync(const store::database& db);

/// Stores `note` in full as the room's sticky note in the caller's write and
/// returns the room's ROOM_UPDATE event, or absent when there is no such
/// room. Throws on a database failure.
std::optional<json> store_room_note(SQLite::Database& db, std::int64_t room_id, const std::string& note);

/// Every `od_` and `odbridge_` settings row as an object of texts, with
/// `od_password` opened. Throws std::runtime_error when the database cannot
/// be read or the stored password cannot be opened.
json plugin_settings(const store::database& db, const store::secret_box& secrets);

/// Writes a page of the button type labelled `label` (the lowest id of that
/// label) for the active room `room_id`, with its "PAGE" audit row, in the
/// caller's write. The PAGE event, or the reason nothing was written. Throws
/// on a database failure.
std::variant<json, std::string> store_plugin_page(SQLite::Database& db, std::int64_t room_id,
                                                  const std::string& label, const std::string& timestamp);

}  // namespace bw::integrations
