/*
 * Reads and changes rows of the rooms table on a connection the caller passes in. It opens no
 * transaction of its own, so a check such as room_named belongs in the same transaction as the
 * write that relies on it. Rooms are switched off through `active` rather than deleted, which is
 * why an inactive room can still hold a name and come back under its old id. Functions that hand
 * back a changed row get it through RETURNING in the same statement, without a second query.
 */
#include "server/store/rooms.h"

#include "server/store/schema.h"

namespace bw::store {

json active_rooms(SQLite::Database& db) {
    cached_statement q(db, "SELECT * FROM rooms WHERE active = 1 ORDER BY id");
    return rows_to_json(*q);
}

int active_room_count(SQLite::Database& db) {
    cached_statement q(db, "SELECT COUNT(*) FROM rooms WHERE active = 1");
    // COUNT(*) without GROUP BY yields exactly one row, even for an empty table, so the step's
    // result needs no check.
    q->executeStep();
    return q->getColumn(0).getInt();
}

std::optional<room_name_holder> room_named(SQLite::Database& db, const std::string& name, std::int64_t except_id) {
    // The UNIQUE constraint on name is case-sensitive, so "Lab" and "LAB" can both exist; the
    // lowest id is then reported.
    cached_statement q(db, "SELECT id, active FROM rooms WHERE lower(name) = lower(?) AND id != ? ORDER BY id LIMIT 1");
    q->bind(1, name);
    q->bind(2, except_id);
    if (!q->executeStep()) return std::nullopt;
    return room_name_holder{q->getColumn(0).getInt64(), q->getColumn(1).getInt() != 0};
}

std::optional<std::string> active_room_name(SQLite::Database& db, std::int64_t id) {
    cached_statement q(db, "SELECT name FROM rooms WHERE id = ? AND active = 1");
    q->bind(1, id);
    if (!q->executeStep()) return std::nullopt;
    return q->getColumn(0).getString();
}

json reactivate_room(SQLite::Database& db, std::int64_t id, const room_fields& in) {
    cached_statement up(db, "UPDATE rooms SET active = 1, description = ?, color = ? WHERE id = ? RETURNING *");
    up->bind(1, in.description);
    up->bind(2, in.color);
    up->bind(3, id);
    // Dereferenced unchecked: `id` must name an existing room.
    return *returned_row(*up);
}

json insert_room(SQLite::Database& db, const room_fields& in) {
    cached_statement ins(db, "INSERT INTO rooms (name, description, color) VALUES (?, ?, ?) RETURNING *");
    ins->bind(1, in.name);
    ins->bind(2, in.description);
    ins->bind(3, in.color);
    return *returned_row(*ins);
}

std::optional<json> update_room(SQLite::Database& db, std::int64_t id, const room_fields& in) {
    cached_statement up(db, "UPDATE rooms SET name = ?, description = ?, color = ? WHERE id = ? RETURNING *");
    up->bind(1, in.name);
    up->bind(2, in.description);
    up->bind(3, in.color);
    up->bind(4, id);
    return returned_row(*up);
}

void deactivate_room(SQLite::Database& db, std::int64_t id) {
    exec_bound(db, "UPDATE rooms SET active = 0 WHERE id = ?", id);
}

int deactivate_rooms_named(SQLite::Database& db, const json& names) {
    // json_each turns the array into one row per name, so a single parameter carries a list of any
    // length. Testing active = 1 limits the count to rooms that really changed.
    cached_statement up(db, "UPDATE rooms SET active = 0 WHERE active = 1 "
                            "AND lower(name) IN (SELECT lower(value) FROM json_each(?))");
    up->bind(1, names.dump());
    return up->exec();
}

// An UPDATE that touches no row means the exact name is missing, and only then is the room
// inserted: a room named "op 1" stays inactive while a new "Op 1" is added. Outside a transaction,
// a failure midway would leave the rooms not yet reached switched off.
void restore_factory_rooms(SQLite::Database& db) {
    db.exec("UPDATE rooms SET active = 0");
    SQLite::Statement revive(db, "UPDATE rooms SET active = 1, color = ? WHERE name = ?");
    SQLite::Statement insert(db, "INSERT INTO rooms (name, description, color) VALUES (?, ?, ?)");
    for (const auto& room : FACTORY_ROOMS) {
        revive.bind(1, room.color);
        revive.bind(2, room.name);
        const int revived = revive.exec();
        revive.reset();
        if (revived) continue;
        insert.bind(1, room.name);
        insert.bind(2, room.description);
        insert.bind(3, room.color);
        insert.exec();
        insert.reset();
    }
}

std::optional<json> set_room_status(SQLite::Database& db, std::int64_t id, const std::string& status,
                                    const std::string& since, const std::optional<std::string>& note) {
    cached_statement up(db, note ? "UPDATE rooms SET status = ?, status_since = ?, sticky_note = ? WHERE id = ? "
                                   "RETURNING *"
                                 : "UPDATE rooms SET status = ?, status_since = ? WHERE id = ? RETURNING *");
    // The numbering follows the chosen SQL: `id` is parameter 4 with a note and 3 without.
    int index = 1;
    up->bind(index++, status);
    up->bind(index++, since);
    if (note) up->bind(index++, *note);
    up->bind(index, id);
    return returned_row(*up);
}

std::optional<json> set_room_note(SQLite::Database& db, std::int64_t id, const std::string& note) {
    cached_statement up(db, "UPDATE rooms SET sticky_note = ? WHERE id = ? RETURNING *");
    up->bind(1, note);
    up->bind(2, id);
    return returned_row(*up);
}

void set_room_snooze(SQLite::Database& db, std::int64_t id, const std::optional<std::string>& until) {
    cached_statement up(db, "UPDATE rooms SET snooze_until = ? WHERE id = ?");
    // Binding no value stores NULL, which clears the snooze.
    if (until) up->bind(1, *until);
    else up->bind(1);
    up->bind(2, id);
    up->exec();
}

}  // namespace bw::store
