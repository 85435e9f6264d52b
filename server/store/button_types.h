#pragma once
// The button_types table: every statement on button types. Rows are JSON
// objects keyed by column name in column order, as clients receive them.
#include "server/store/db.h"

#include <cstdint>
#include <optional>
#include <string>

namespace bw::store {

/// What a button type form sets.
struct button_type_fields {
    std::string label;
    std::string color;
    std::string icon;
    std::string flash_speed;
    std::string sound_file;
    std::optional<std::int64_t> escalate_after_minutes;  // absent: never escalates
    bool escalation_given = true;  // false: an update keeps the stored escalation time
};

/// What a page of a button type shows: its label and looks.
struct page_look {
    std::string label;
    std::string color;
    std::string flash_speed;
    std::string sound_file;
};

/// A button type as its pages refer to it: id and looks.
struct button_type_ref {
    std::int64_t id;
    page_look look;
};

/// Every button type, whole rows, ascending id.
json all_button_types(SQLite::Database& db);
/// The looks of button type `id`, absent when there is none.
std::optional<page_look> button_type_look(SQLite::Database& db, std::int64_t id);
/// The button type labelled `label` (the lowest id of that label), absent when there is none.
std::optional<button_type_ref> button_type_labelled(SQLite::Database& db, const std::string& label);
/// A new button type; its row. Throws SQLite::Exception (a UNIQUE violation
/// when the label is taken).
json insert_button_type(SQLite::Database& db, const button_type_fields& in);
/// Sets every field of button type `id` (the escalation time only when given); its row, absent when there is none.
/// Throws SQLite::Exception (a UNIQUE violation when the label is taken).
std::optional<json> update_button_type(SQLite::Database& db, std::int64_t id, const button_type_fields& in);
/// Deletes button type `id` (a missing one is no error). Throws
/// SQLite::Exception (a FOREIGN KEY violation while pages refer to it).
void delete_button_type(SQLite::Database& db, std::int64_t id);
/// Deletes every button type.
void delete_all_button_types(SQLite::Database& db);

}  // namespace bw::store
