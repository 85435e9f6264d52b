/*
 * Runs each statement on the button_types table through a kept prepared statement, except for the
 * deletions. Inserting and updating share one binder for the form's fields and use RETURNING, so
 * the caller gets the stored row without a second query.
 */
#include "server/store/button_types.h"

namespace bw::store {

namespace {

/// Binds label, colour, icon, flash speed, sound file and escalation time to parameters 1 to 6.
void bind_fields(SQLite::Statement& stmt, const button_type_fields& in) {
    // The order must match parameters 1 to 6 of both the INSERT and the UPDATE.
    stmt.bind(1, in.label);
    stmt.bind(2, in.color);
    stmt.bind(3, in.icon);
    stmt.bind(4, in.flash_speed);
    stmt.bind(5, in.sound_file);
    // Binding without a value stores NULL, which stands for a type that never escalates.
    if (in.escalate_after_minutes) stmt.bind(6, *in.escalate_after_minutes);
    else stmt.bind(6);
}

}  // namespace

json all_button_types(SQLite::Database& db) {
    cached_statement q(db, "SELECT * FROM button_types ORDER BY id");
    return rows_to_json(*q);
}

std::optional<page_look> button_type_look(SQLite::Database& db, std::int64_t id) {
    cached_statement q(db, "SELECT label, color, flash_speed, sound_file FROM button_types WHERE id = ?");
    q->bind(1, id);
    if (!q->executeStep()) return std::nullopt;
    return page_look{q->getColumn(0).getString(), q->getColumn(1).getString(), q->getColumn(2).getString(),
                     q->getColumn(3).getString()};
}

std::optional<button_type_ref> button_type_labelled(SQLite::Database& db, const std::string& label) {
    cached_statement q(db, "SELECT id, color, flash_speed, sound_file FROM button_types WHERE label = ? "
                           "ORDER BY id LIMIT 1");
    q->bind(1, label);
    if (!q->executeStep()) return std::nullopt;
    return button_type_ref{q->getColumn(0).getInt64(),
                           {label, q->getColumn(1).getString(), q->getColumn(2).getString(), q->getColumn(3).getString()}};
}

json insert_button_type(SQLite::Database& db, const button_type_fields& in) {
    cached_statement ins(db, "INSERT INTO button_types (label, color, icon, flash_speed, sound_file, "
                             "escalate_after_minutes) VALUES (?, ?, ?, ?, ?, ?) RETURNING *");
    bind_fields(*ins, in);
    // An INSERT that succeeds returns its row and one that fails throws, so the result can be
    // dereferenced.
    return *returned_row(*ins);
}

std::optional<json> update_button_type(SQLite::Database& db, std::int64_t id, const button_type_fields& in) {
    // The CASE tells "not given" from "given as none": with ?7 = 0 the stored time stays whatever
    // ?6 holds, with ?7 = 1 an absent value overwrites it with NULL.
    cached_statement up(db, "UPDATE button_types SET label = ?1, color = ?2, icon = ?3, flash_speed = ?4, "
                            "sound_file = ?5, escalate_after_minutes = CASE WHEN ?7 THEN ?6 "
                            "ELSE escalate_after_minutes END WHERE id = ?8 RETURNING *");
    bind_fields(*up, in);
    up->bind(7, in.escalation_given ? 1 : 0);
    up->bind(8, id);
    // No row comes back when no button type has this id.
    return returned_row(*up);
}

void delete_button_type(SQLite::Database& db, std::int64_t id) {
    exec_bound(db, "DELETE FROM button_types WHERE id = ?", id);
}

void delete_all_button_types(SQLite::Database& db) { db.exec("DELETE FROM button_types"); }

}  // namespace bw::store
