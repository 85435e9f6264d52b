/*
 * Keeps one admin key in the settings table: start-up fills it in when absent or empty, and
 * requests are compared with the stored value, read afresh each time.
 */
#include "server/access/admin_key.h"

#include "server/common/crypto.h"
#include "server/config/logging.h"
#include "server/store/settings.h"

namespace bw::access {

void provision_admin_key(const store::database& db) {
    const auto stored = store::get_setting(db, "admin_api_key");
    if (stored && !stored->empty()) return;
    const std::string key = crypto::random_hex(32);
    auto conn = db.get_db();
    SQLite::Transaction tx(conn);
    store::put_setting(conn, "admin_api_key", key);
    tx.commit();
    logging::get("access")->info("Generated new admin API key");
}

bool require_admin_key(const store::database& db, const std::optional<std::string>& presented) {
    if (!presented) return false;
    const auto stored = store::get_setting(db, "admin_api_key");
    // Without the empty check, an empty presented key would equal an empty stored one and be
    // accepted.
    if (!stored || stored->empty()) return false;
    return crypto::equal_constant_time(*stored, *presented);
}

}  // namespace bw::access
