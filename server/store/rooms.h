#pragma once
// The rooms table: every statement on rooms. Rows are JSON objects keyed by
// column name in column order, as clients receive them.
#include "server/store/db.h"

#include <cstdint>
#include <optional>
#include <string>

namespace bw::store {

/// What a room form sets.
struct room_fields {
    std::string name;
    std::string description;
    std::string color;
};

/// A room holding a name: its id and whether it is active.
struct room_name_holder {
    std::int64_t id;
    bool active;
};

/// Every active room, whole rows, ascending id: the one query for "the active rooms".
json active_rooms(SQLite::Database& db);
/// How many rooms are active.
int active_room_count(SQLite::Database& db);
/// The first room, active or not, whose name equals `name` without regard to
/// case, other than `except_id` (ids start at 1, so 0 excludes none).
std::optional<room_name_holder> room_named(SQLite::Database& db, const std::string& name, std::int64_t except_id = 0);
/// The name of room `id` when it is active.
std::optional<std::string> active_room_name(SQLite::Database& db, std::int64_t id);

/// Makes room `id` active again with the description and colour of `in`; its row.
json reactivate_room(SQLite::Database& db, std::int64_t id, const room_fields& in);
/// A new active room; its row.
json insert_room(SQLite::Database& db, const room_fields& in);
/// Sets name, description and colour of room `id`; its row, absent when there is none.
std::optional<json> update_room(SQLite::Database& db, std::int64_t id, const room_fields& in);
/// Deactivates room `id` (a missing room is no error).
void deactivate_room(SQLite::Database& db, std::int64_t id);
/// Deactivates the active rooms whose names match one of `names` (a JSON
/// array of text) without regard to case; how many.
int deactivate_rooms_named(SQLite::Database& db, const json& names);
/// Deactivates every room, then restores the factory rooms: a room of exactly
/// a factory name comes back with the factory colour, keeping its description,
/// id, status, note and snooze; a missing one is inserted.
void restore_factory_rooms(SQLite::Database& db);

/// Sets status and its time, and the note when given; the row, absent when there is no room `id`.
std::optional<json> set_room_status(SQLite::Database& db, std::int64_t id, const std::string& status,
                                    const std::string& since, const std::optional<std::string>& note);
/// Sets the sticky note; the row, absent when there is no room `id`.
std::optional<json> set_room_note(SQLite::Database& db, std::int64_t id, const std::string& note);
/// Sets or, with no time, clears the snooze of room `id` (a missing room is no error).
void set_room_snooze(SQLite::Database& db, std::int64_t id, const std::optional<std::string>& until);

}  // namespace bw::store
