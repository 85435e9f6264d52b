/*
 * Brings a database file to the current schema and fills empty tables with factory rows. init_db
 * creates the base tables and indexes, then runs the whole migration list, on a new file as well
 * as an old one, and seeds rooms and button types last because the seed rows use migrated columns.
 * schema_change_pending answers beforehand whether that would add a table or column, by parsing
 * the same SQL lists with regular expressions. The wording of those statements is therefore part
 * of the logic, and a new column belongs in the migration list if existing files are to get it.
 */
#include "server/store/schema.h"

#include "server/common/text.h"
#include "server/config/logging.h"

#include <regex>

namespace bw::store {

// A fresh rooms table receives these in array order. restore_factory_rooms finds them again by
// exact name, so changing a name here makes it insert a new room instead of reviving the old one.
const factory_room FACTORY_ROOMS[9] = {
    {"Op 1", "Operatory 1", "#1565C0"},  {"Op 2", "Operatory 2", "#1565C0"},
    {"Op 3", "Operatory 3", "#1565C0"},  {"Op 4", "Operatory 4", "#1565C0"},
    {"Op 5", "Operatory 5", "#1565C0"},  {"Op 6", "Operatory 6", "#1565C0"},
    {"Front Desk", "Reception", "#455A64"}, {"Consult 1", "Consultation", "#00897B"},
    {"Sterilization", "Sterile Area", "#6D4C41"},
};

// The 2 minutes of "Urgent" also stand in the last migration, which gives them to databases that
// predate the column; change both together.
const factory_button_type FACTORY_BUTTON_TYPES[6] = {
    {"Doctor Needed", "#FFC107", "medical_services", "slow", std::nullopt},
    {"Assistant Needed", "#2196F3", "person", "solid", std::nullopt},
    {"Patient Ready", "#4CAF50", "check_circle", "solid", std::nullopt},
    {"Urgent", "#F44336", "priority_high", "fast", 2},
    {"Checkout", "#9C27B0", "receipt", "solid", std::nullopt},
    {"Cleaning", "#00BCD4", "cleaning_services", "solid", std::nullopt},
};

namespace {

// Base form of the tables; columns missing here, such as rooms.status, come from MIGRATIONS. Each
// text must begin with CREATE TABLE IF NOT EXISTS, the name and a space, or schema_change_pending
// overlooks the table.
constexpr const char* CREATE_TABLES[] = {
    "CREATE TABLE IF NOT EXISTS rooms ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE,"
    " description TEXT,"
    " color TEXT NOT NULL DEFAULT '#2196F3',"
    " active INTEGER NOT NULL DEFAULT 1)",
    "CREATE TABLE IF NOT EXISTS button_types ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " label TEXT NOT NULL UNIQUE,"
    " color TEXT NOT NULL DEFAULT '#FF0000',"
    " icon TEXT,"
    " flash_speed TEXT NOT NULL DEFAULT 'solid',"
    " sound_file TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS pages ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " room_id INTEGER NOT NULL REFERENCES rooms(id),"
    " button_type_id INTEGER NOT NULL REFERENCES button_types(id),"
    " created_at TEXT NOT NULL,"
    " acknowledged INTEGER NOT NULL DEFAULT 0,"
    " acknowledged_at TEXT)",
    "CREATE TABLE IF NOT EXISTS settings ("
    " key TEXT PRIMARY KEY,"
    " value TEXT)",
    "CREATE TABLE IF NOT EXISTS audit_log ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " event TEXT NOT NULL,"
    " room_id INTEGER,"
    " room_name TEXT,"
    " page_id INTEGER,"
    " device_id TEXT,"
    " device_ip TEXT,"
    " note TEXT,"
    " created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS chat_messages ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " sender_device_id TEXT NOT NULL,"
    " sender_name TEXT NOT NULL DEFAULT '',"
    " recipient_device_id TEXT,"
    " content TEXT NOT NULL,"
    " created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS bw_users ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " username TEXT NOT NULL UNIQUE,"
    " pin_hash TEXT NOT NULL,"
    " display_name TEXT NOT NULL DEFAULT '',"
    " created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sessions ("
    " token TEXT PRIMARY KEY,"
    " user_id INTEGER NOT NULL,"
    " created_at TEXT NOT NULL,"
    " expires_at TEXT)",
};

// These run before the migrations, so they may use only columns the base tables have. An index on
// a column that only a migration adds would make init_db throw on a new database.
constexpr const char* CREATE_INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS idx_pages_created ON pages(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_chat_created ON chat_messages(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_audit_created ON audit_log(created_at)",
    // Open pages only: INIT finds them without walking the page history.
    "CREATE INDEX IF NOT EXISTS idx_pages_open ON pages(created_at, id) WHERE acknowledged = 0",
};

/// One migration step; `once_added` runs only right after the step added its column.
struct migration {
    const char* sql;
    const char* once_added = nullptr;
};

// Each step must read ALTER TABLE, table, ADD COLUMN, column, then a space and the type, as
// schema_change_pending extracts both names from it. SQLite refuses to add a NOT NULL column
// without a non-null default, hence the defaults. Columns that the base tables already have, such
// as rooms.color, are listed for files created without them.
constexpr migration MIGRATIONS[] = {
    {"ALTER TABLE rooms ADD COLUMN color TEXT NOT NULL DEFAULT '#2196F3'"},
    {"ALTER TABLE button_types ADD COLUMN flash_speed TEXT NOT NULL DEFAULT 'solid'"},
    {"ALTER TABLE button_types ADD COLUMN sound_file TEXT NOT NULL DEFAULT ''"},
    {"ALTER TABLE rooms ADD COLUMN status TEXT NOT NULL DEFAULT 'available'"},
    {"ALTER TABLE rooms ADD COLUMN status_since TEXT"},
    {"ALTER TABLE rooms ADD COLUMN sticky_note TEXT NOT NULL DEFAULT ''"},
    {"ALTER TABLE rooms ADD COLUMN snooze_until TEXT"},
    {"ALTER TABLE chat_messages ADD COLUMN user_id INTEGER"},
    {"ALTER TABLE chat_messages ADD COLUMN user_name TEXT NOT NULL DEFAULT ''"},
    {"ALTER TABLE chat_messages ADD COLUMN recipient_user_id INTEGER"},
    {"ALTER TABLE bw_users ADD COLUMN display_name TEXT NOT NULL DEFAULT ''"},
    {"ALTER TABLE sessions ADD COLUMN expires_at TEXT"},
    {"ALTER TABLE pages ADD COLUMN acknowledged_by TEXT NOT NULL DEFAULT ''"},
    {"ALTER TABLE pages ADD COLUMN on_the_way_by TEXT"},
    {"ALTER TABLE pages ADD COLUMN on_the_way_at TEXT"},
    {"ALTER TABLE pages ADD COLUMN escalated_at TEXT"},
    {"ALTER TABLE button_types ADD COLUMN escalate_after_minutes INTEGER",
     "UPDATE button_types SET escalate_after_minutes = 2 WHERE label = 'Urgent'"},
};

// SQLite reports an existing column with its generic error code, so only the message text tells it
// apart from a real failure.
bool mentions_duplicate_column(const std::string& message) {
    return text::to_lower(message).find("duplicate column name") != std::string::npos;
}

// Keeps no version number: every step is tried at each start, and a column that already exists
// makes its ALTER throw, which is ignored. The throw also skips `once_added`, so an escalation
// time of 5 later given to "Urgent" is not set back to 2 at the next start.
void run_migrations(SQLite::Database& db) {
    static const auto log = logging::get("store");
    for (const auto& step : MIGRATIONS) {
        try {
            db.exec(step.sql);
            if (step.once_added) db.exec(step.once_added);
        } catch (const SQLite::Exception& e) {
            if (!mentions_duplicate_column(e.what()))
                log->warn("Schema migration step failed: {} — {}", step.sql, e.what());
        }
    }
}

bool table_is_empty(SQLite::Database& db, const char* table) {
    // A table name cannot be a bound parameter, so it is pasted into the SQL; pass only fixed
    // names, never input.
    SQLite::Statement q(db, std::string("SELECT EXISTS(SELECT 1 FROM ") + table + ")");
    q.executeStep();
    return q.getColumn(0).getInt() == 0;
}

void insert_factory_rooms(SQLite::Database& db) {
    SQLite::Statement ins(db, "INSERT INTO rooms (name, description, color) VALUES (?, ?, ?)");
    for (const auto& r : FACTORY_ROOMS) {
        ins.bind(1, r.name);
        ins.bind(2, r.description);
        ins.bind(3, r.color);
        ins.exec();
        // SQLite rejects new bindings on a statement that has been stepped and not reset.
        ins.reset();
    }
}

}  // namespace

void insert_factory_button_types(SQLite::Database& db) {
    SQLite::Statement ins(db, "INSERT INTO button_types (label, color, icon, flash_speed, sound_file, "
                              "escalate_after_minutes) VALUES (?, ?, ?, ?, '', ?)");
    for (const auto& b : FACTORY_BUTTON_TYPES) {
        ins.bind(1, b.label);
        ins.bind(2, b.color);
        ins.bind(3, b.icon);
        ins.bind(4, b.flash_speed);
        // reset() keeps the bound values, so the absent case must bind NULL explicitly: otherwise
        // "Checkout", which follows "Urgent", would inherit its 2 minutes.
        if (b.escalate_after_minutes) ins.bind(5, *b.escalate_after_minutes);
        else ins.bind(5);
        ins.exec();
        ins.reset();
    }
}

namespace {

bool table_exists(SQLite::Database& db, const std::string& table) {
    SQLite::Statement q(db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?)");
    q.bind(1, table);
    q.executeStep();
    return q.getColumn(0).getInt() != 0;
}

bool column_exists(SQLite::Database& db, const std::string& table, const std::string& column) {
    SQLite::Statement q(db, "SELECT EXISTS(SELECT 1 FROM pragma_table_info(?) WHERE name = ?)");
    q.bind(1, table);
    q.bind(2, column);
    q.executeStep();
    return q.getColumn(0).getInt() != 0;
}

}  // namespace

bool schema_change_pending(const database& store) {
    std::error_code ec;
    // A missing or empty file is settled before a connection is opened: there is no data to back
    // up. If the size cannot be read, file_size returns a nonzero value and the check goes on.
    if (!std::filesystem::exists(store.path(), ec) || std::filesystem::file_size(store.path(), ec) == 0) return false;
    auto db = store.get_db();
    if (!table_exists(db, "rooms")) return false;
    static const std::regex created(R"(^CREATE TABLE IF NOT EXISTS (\w+) )");
    // For the step adding snooze_until, group 1 is "rooms" and group 2 "snooze_until".
    static const std::regex added(R"(^ALTER TABLE (\w+) ADD COLUMN (\w+) )");
    std::cmatch m;
    for (const char* sql : CREATE_TABLES)
        if (std::regex_search(sql, m, created) && !table_exists(db, m[1].str())) return true;
    // Looks at columns only; a new entry in CREATE_INDEXES alone does not count as a pending
    // change.
    for (const auto& step : MIGRATIONS)
        if (std::regex_search(step.sql, m, added) && table_exists(db, m[1].str()) && !column_exists(db, m[1].str(), m[2].str()))
            return true;
    return false;
}

void init_db(const database& store) {
    auto db = store.get_db();
    for (const char* sql : CREATE_TABLES) db.exec(sql);
    for (const char* sql : CREATE_INDEXES) db.exec(sql);
    run_migrations(db);
    // Both seeds commit together. If one fails, the destructor rolls back, so the next start finds
    // the tables empty again rather than half filled. Deactivated rooms still count as rows, so
    // switching all of them off does not bring the factory set back.
    SQLite::Transaction tx(db);
    if (table_is_empty(db, "rooms")) insert_factory_rooms(db);
    if (table_is_empty(db, "button_types")) insert_factory_button_types(db);
    tx.commit();
}

}  // namespace bw::store
