#pragma once
// Schema creation, in-place migration and factory rows.
#include "server/store/db.h"

#include <optional>

namespace bw::store {

/// Creates or migrates every table and inserts the factory rows.
/// Throws on failure; migration steps that fail are logged and skipped.
void init_db(const database& db);
/// True when `db` already holds the rooms table and init_db would add a
/// table or a column to it (a migration, worth a backup first).
bool schema_change_pending(const database& db);

/// The nine factory rooms and six factory button types, in order.
struct factory_room { const char* name; const char* description; const char* color; };
struct factory_button_type {
    const char* label;
    const char* color;
    const char* icon;
    const char* flash_speed;
    std::optional<int> escalate_after_minutes;  // absent: never escalates
};
extern const factory_room FACTORY_ROOMS[9];
extern const factory_button_type FACTORY_BUTTON_TYPES[6];

/// Inserts the six factory button types on `db` (inside the caller's transaction).
void insert_factory_button_types(SQLite::Database& db);

}  // namespace bw::store
