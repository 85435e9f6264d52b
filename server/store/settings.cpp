/*
 * Reads and writes rows of the settings table. A single lookup opens its own read-only connection
 * and turns any failure into an absent value, while the bulk read uses the store's connection and
 * lets errors out. A write runs on the connection it is given, inside whatever transaction is open
 * there.
 */
#include "server/store/settings.h"

namespace bw::store {

std::optional<std::string> get_setting(const database& db, const std::string& key) {
    try {
        std::error_code ec;
        if (!std::filesystem::exists(db.path(), ec)) return std::nullopt;
        SQLite::Database conn(db.path().string(), SQLite::OPEN_READONLY, 5000);
        SQLite::Statement q(conn, "SELECT value FROM settings WHERE key = ?");
        q.bind(1, key);
        if (!q.executeStep()) return std::nullopt;
        if (q.getColumn(0).isNull()) return std::nullopt;
        return q.getColumn(0).getString();
    } catch (...) {
        return std::nullopt;
    }
}

std::map<std::string, std::string> bridge_settings(const database& db) {
    auto conn = db.get_db();
    // In LIKE a bare underscore matches any one character, so od_% without the escape would also
    // take a key such as odd1.
    SQLite::Statement q(conn,
                        "SELECT key, value FROM settings WHERE value IS NOT NULL AND "
                        "(key LIKE 'od\\_%' ESCAPE '\\' OR key LIKE 'odbridge\\_%' ESCAPE '\\')");
    std::map<std::string, std::string> rows;
    while (q.executeStep()) rows[q.getColumn(0).getString()] = q.getColumn(1).getString();
    return rows;
}

void put_setting(SQLite::Database& conn, const std::string& key, const std::string& value) {
    exec_bound(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", key, value);
}

}  // namespace bw::store
