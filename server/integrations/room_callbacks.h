#pragma once
// Room reads and writes the bridge plug-in asks for, on the caller's thread.
#include "server/store/db.h"

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace bw::integrations {

using json = nlohmann::ordered_json;

/// Every active room as {id, name, description, color}, in table order;
/// empty when the database cannot be read (`get_all_rooms_sync`).
json get_all_rooms_sync(const store::database& db);

/// Stores `note` in full as the room's sticky note and returns the room's
/// ROOM_UPDATE event, or absent when there is no such room. Throws on a
/// database failure.
std::optional<json> store_room_note(const store::database& db, std::int64_t room_id, const std::string& note);

}  // namespace bw::integrations
